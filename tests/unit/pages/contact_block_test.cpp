// The contact block before the status page, by edition, printer language and translation.
#include "pages_fixture.h"

namespace {

// The literal is split after \xdf because a hex escape takes in every hex digit that follows it.
// Without the split the "e" of "e 12" would become part of the escape.
const char* const STANDARD_BLOCK = "Qev Drucknetz GmbH\n"
                                   "Kanalstra\xdf"
                                   "e 12\n"
                                   "28217 Bremen, Germany\n"
                                   "Phone        : +49 421 555 0100\n"
                                   "Fax          : +49 421 555 0199\n"
                                   "Support      : support@qev-drucknetz.example\n"
                                   "QEV Homepage : www.qev-drucknetz.example\n"
                                   "\n";

class ContactBlockTest : public PagesTest {
  protected:
    static std::string block(int printer_language, int skip, int translated) {
        // The buffer is filled with 0x7f, not zeros, so the check for the NUL at index n passes
        // only if the builder wrote it.
        std::string buffer(16384, '\x7f');
        int n =
            status_contact_block(buffer.data(), buffer.size(), printer_language, skip, translated);
        EXPECT_EQ(buffer[size_t(n)], '\0');
        buffer.resize(size_t(n));
        return buffer;
    }
};

TEST_F(ContactBlockTest, SkipWritesNothing) {
    // An empty result still means a return value of 0 and a NUL at index 0, which block() checks.
    EXPECT_EQ(block(PLANG_ASCII, 1, 1), "");
}

TEST_F(ContactBlockTest, StandardEditionHasTheMakersAddressAndNumbers) {
    EXPECT_EQ(block(PLANG_ASCII, 0, 1), STANDARD_BLOCK);
    // English is the current language here, so asking for translated text or not must give the
    // same block.
    EXPECT_EQ(block(PLANG_ASCII, 0, 0), STANDARD_BLOCK);
}

TEST_F(ContactBlockTest, LanguageSevenHasOnlyTheFirmLine) {
    EXPECT_EQ(block(PLANG_ZPL, 0, 1), "Qev Drucknetz GmbH\n\n");
}

TEST_F(ContactBlockTest, TranslatedUsesTheCurrentLanguageElseEnglish) {
    language_select("de");
    std::string german = block(PLANG_ASCII, 0, 1);
    // The firm name has no German text and falls back to English.
    EXPECT_EQ(german, "Qev Drucknetz GmbH\n"
                      "Kanalstra\xdf"
                      "e 12\n"
                      "28217 Bremen, Deutschland\n"
                      "Telefon      : +49 421 555 0100\n"
                      "Fax          : +49 421 555 0199\n"
                      "Support      : support@qev-drucknetz.example\n"
                      "QEV-Homepage : www.qev-drucknetz.example\n"
                      "\n");
    // German is still selected at this point. With translated 0 the block must come out in English
    // all the same, and the next check shows that the switch did not last.
    EXPECT_EQ(block(PLANG_ASCII, 0, 0), STANDARD_BLOCK);
    EXPECT_STREQ(language_code(), "de"); // the language is put back
}

TEST_F(ContactBlockTest, QelEditionNamesTheCustomer) {
    g_edition.byte[EDITION_QEL] = 1;
    EXPECT_EQ(block(PLANG_ASCII, 0, 1), "Marvane Dorn Deutschland GmbH\n\n");
}

TEST_F(ContactBlockTest, HalvernEditionStartsWithAddressAndMac) {
    g_edition.byte[EDITION_HALVERN] = 1;
    // The address and MAC come from the values PagesTest sets in g_params and g_product.
    EXPECT_EQ(block(PLANG_ASCII, 0, 1),
              "192.0.2.10\n00:40:af:12:34:56\n\nHalvern Systems Japan Co Ltd\n\n");
    // Both edition flags are now set. The second one changes only the firm line; the address and
    // MAC stay in front, and this holds with PLANG_ZPL too.
    g_edition.byte[EDITION_PARTNER] = 1; // a printer of another brand: the maker's firm
    EXPECT_EQ(block(PLANG_ZPL, 0, 1), "192.0.2.10\n00:40:af:12:34:56\n\nQev Drucknetz GmbH\n\n");
}

TEST_F(ContactBlockTest, MailTaskUsesCrLf) {
    std::string text;
    // The lambda may write to the local text by reference because run_in_mail_task returns only
    // after the task has ended. The line ends follow the task that builds the text, so block() has
    // to be called inside it.
    run_in_mail_task([&] { text = block(PLANG_ZPL, 0, 0); });
    EXPECT_EQ(text, "Qev Drucknetz GmbH\r\n\r\n");
}

} // namespace
