// IPsec tests start from the built-in parameters and set theirs as a parameter file would.
#pragma once
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "device_root.h"
#include "net/ipsec/ipsec.h"
#include "params/params.h"

using Settings = std::vector<std::pair<std::string, std::string>>;

class IpsecParams : public ::testing::Test, protected TempDeviceRoot {
  protected:
    void SetUp() override {
        ASSERT_TRUE(make_root({"etc", "var/tmp", "flash", "proc"}));
        params_defaults();
        static const ParamValueCheck check{ipsec_row_accepts};
        params_value_check_add(&check);
    }
    void TearDown() override {
        params_value_checks_clear();
        remove_root();
    }
    // Applies name/value records as the parameter file does; the number of refused records.
    static int apply(const Settings& settings) {
        std::string image;
        for (const auto& [name, value] : settings)
            image += name + '\0' + value + '\0';
        image.resize(PARAMS_FILE_SIZE, '\xff');
        return params_apply_file(reinterpret_cast<const uint8_t*>(image.data()), false);
    }
    mode_t mode_of(const char* logical) const {
        struct stat st {};
        stat(path(logical).c_str(), &st);
        return st.st_mode & 07777;
    }
    // A stand-in loader: records its arguments (one per line) and the file after "-f",
    // prints `output` and exits with `status`.
    void install_loader(const std::string& output = "", int status = 0,
                        const std::string& before = "") {
        std::string log = path("/flash/setkey.log").string();
        std::string script = "#!/bin/sh\n" + before + "for a in \"$@\"; do echo \"$a\" >> " + log +
                             "; done\n" + "[ \"$1\" = -f ] && cat \"$2\" > " +
                             path("/flash/setkey.given").string() + "\n" + "printf '%s' '" +
                             output + "'\nexit " + std::to_string(status) + "\n";
        write_file("/flash/setkey", script);
        chmod(path("/flash/setkey").c_str(), 0755);
    }
};
