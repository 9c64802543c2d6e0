// The device simulator as a child process for one test, serving a given device root: start
// it, send it control commands, stop it.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The simulator: $PS_DEVSIM, else the one built with this tree (none in unit-only builds).
inline const char* devsim_program() {
    if (const char* env = getenv("PS_DEVSIM")) return env;
#ifdef PS_DEVSIM_PATH
    return PS_DEVSIM_PATH;
#else
    return nullptr;
#endif
}

class DevsimProcess {
  public:
    DevsimProcess() = default;
    DevsimProcess(const DevsimProcess&) = delete;
    DevsimProcess& operator=(const DevsimProcess&) = delete;
    ~DevsimProcess() { stop(); }

    // Runs `program --root <root> <args...>` (its stdout to /dev/null) and waits, bounded, until
    // it has made <root>/sim/ready; false when it could not start or never got ready. Under an
    // emulator (cross builds) the program runs through the command line in $PS_EMULATOR.
    bool start(const char* program, const std::string& root, const std::vector<std::string>& args) {
        root_ = root;
        std::vector<std::string> words;
        if (const char* emulator = getenv("PS_EMULATOR")) {
            std::istringstream in(emulator);
            for (std::string w; in >> w;)
                words.push_back(w);
        }
        std::vector<const char*> argv;
        for (const std::string& w : words)
            argv.push_back(w.c_str());
        argv.push_back(argv.empty() ? "devsim" : program);
        argv.insert(argv.end(), {"--root", root_.c_str()});
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        const char* exe = words.empty() ? program : words[0].c_str();
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execv(exe, const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        if (pid_ <= 0) return false;
        std::string ready = root_ + "/sim/ready";
        for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::filesystem::exists(ready);
    }

    // Ends the simulator (SIGTERM) and returns its wait status; -1 when none runs.
    int stop() {
        int status = -1;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        return status;
    }

    // One control command and its JSON reply line.
    std::string command(const std::string& line) const {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = root_ + "/sim/control";
        strcpy(addr.sun_path, path.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        std::string msg = line + "\n";
        send(fd, msg.data(), msg.size(), 0);
        std::string reply;
        char buf[4096];
        ssize_t n;
        while (reply.find('\n') == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0)
            reply.append(buf, size_t(n));
        close(fd);
        return reply;
    }

  private:
    pid_t pid_ = -1;
    std::string root_;
};
