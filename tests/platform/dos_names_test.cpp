// DOS's names: how a component is read (upper case, cut to 8.3, what is refused), wildcard
// matching in FCB form, device names, and the short names of a host directory's entries.
#include <gtest/gtest.h>

#include <algorithm>

#include "dos/names.hpp"

namespace pc::dosname {
namespace {

std::string as_string(const Fcb& f) { return std::string(f.begin(), f.end()); }

TEST(DosNames, ComponentsAreReadAsDosReadsThem) {
    struct Case {
        const char* text;
        bool wildcards;
        const char* fcb;  // nullptr: refused
    };
    const Case cases[] = {
        {"readme.txt", false, "README  TXT"},
        {"README", false, "README     "},
        {"LONGFILENAME.TEXT", false, "LONGFILETEX"},
        {"a-b_c~1.$$$", false, "A-B_C~1 $$$"},
        {"*.*", true, "???????????"},
        {"*", true, "????????   "},
        {"A*.T?T", true, "A???????T?T"},
        {"*.*", false, nullptr},
        {"A.B.C", false, nullptr},
        {".TXT", false, nullptr},
        {"", false, nullptr},
        {"A B", false, nullptr},
        {"A+B", false, nullptr},
        {"A\x01", false, nullptr},
        {"CAF\xe9", false, nullptr},
        {"NAME.", false, "NAME       "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto f = parse(c.text, c.wildcards);
        if (!c.fcb) {
            EXPECT_FALSE(f.has_value());
            continue;
        }
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(as_string(*f), c.fcb);
    }
    EXPECT_EQ(text(*parse("readme.txt", false)), "README.TXT");
    EXPECT_EQ(text(*parse("noext", false)), "NOEXT");
}

TEST(DosNames, WildcardsAndDevices) {
    EXPECT_TRUE(matches(*parse("*.TXT", true), *parse("A.TXT", false)));
    EXPECT_FALSE(matches(*parse("*.TXT", true), *parse("A.DAT", false)));
    EXPECT_FALSE(matches(*parse("*", true), *parse("A.TXT", false))) << "'*' alone is a name without extension";
    EXPECT_TRUE(matches(*parse("?.*", true), *parse("A", false)));
    EXPECT_EQ(device(*parse("nul.txt", false)), "NUL");
    EXPECT_EQ(device(*parse("LPT1", false)), "LPT1");
    EXPECT_EQ(device(*parse("CONFIG.SYS", false)), "");
    EXPECT_EQ(device(*parse("COM5", false)), "");
}

TEST(DosNames, ShortNamesDependOnTheContentOnly) {
    const std::vector<std::string> host = {"zeta",       "a long name.txt",  "README.TXT",
                                           "readme.txt", "a long name2.txt", ".profile",
                                           "x.tar.gz",   "\xe6\x97\xa5.txt"};
    const std::vector<std::string> want = {"ZETA",         "ALONGN~1.TXT", "README.TXT", "README~1.TXT",
                                           "ALONGN~2.TXT", "PROFIL~1",     "XTAR~1.GZ",  "_~1.TXT"};
    auto names_of = [](const std::vector<std::string>& h) {
        std::vector<std::string> out;
        for (const auto& f : short_names(h)) out.push_back(text(f));
        return out;
    };
    EXPECT_EQ(names_of(host), want);
    // Any other order of the same names: each keeps its alias.
    std::vector<std::size_t> order(host.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::reverse(order.begin(), order.end());
    std::vector<std::string> shuffled;
    for (const auto i : order) shuffled.push_back(host[i]);
    const auto again = names_of(shuffled);
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(again[i], want[order[i]]) << host[order[i]];
    // Many that share a basis: the tail grows and the basis shrinks to fit 8.
    std::vector<std::string> many;
    for (int i = 0; i < 12; ++i) many.push_back("verylongname" + std::to_string(100 + i) + ".c");
    EXPECT_EQ(names_of(many)[9], "VERYL~10.C");
}

}  // namespace
}  // namespace pc::dosname
