// Deciding which new-window requests leave the shell, and what name a download gets.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/download_names.hpp"
#include "shell/external_links.hpp"
#include "shell/gtk/data_dir_gtk.hpp"
#include "shell/gtk/downloads_gtk.hpp"
#include "text/utf8.hpp"

namespace brevix::shell {
namespace {

// The scheme is matched without regard to case, and a user name, port, query or fragment does not
// stand in the way.
TEST(NewWindowLinks, HandsWebAndMailAddressesToTheDefaultBrowser) {
    for (const char* address : {
             "http://example.org/",
             "https://example.org/a?b=c#d",
             "HTTPS://Example.org",
             "http://user@example.org:8080/x",
             "http://127.0.0.1:5000/",
             "mailto:someone@example.org?subject=Hi%20there",
         }) {
        EXPECT_TRUE(opens_in_default_browser(address)) << address;
    }
}

TEST(NewWindowLinks, RefusesEveryOtherSchemeAndMalformedAddresses) {
    for (const char* address : {
             "",
             "about:blank",
             "file:///etc/passwd",
             "javascript:alert(1)",
             "data:text/html,<b>x</b>",
             "brevix://loading.html",
             "ftp://example.org/",
             "ssh://example.org",
             "vbscript:x",
             "http:example.org",
             "http://",
             "https:///path",
             "http://:80/",
             "http://user@/",
             "mailto:",
             "example.org",
             "//example.org/",
             // A blank or control character could make a launcher see two arguments.
             "https://example.org/a b",
             "https://example.org/\n--new-window",
             "http://example.org/\x7f",
             "https://example.org\t/",
         }) {
        EXPECT_FALSE(opens_in_default_browser(address)) << address;
    }
}

// What precedes the last slash or backslash is dropped, then leading dots go, so "../../.bashrc"
// becomes ".bashrc" and then "bashrc". Trailing dots and blanks go as well, and a name with
// nothing left becomes "download".
TEST(DownloadNames, KeepOnlyASafeSingleName) {
    // Control characters vanish, while reserved characters and invalid bytes each turn into an
    // underscore. Device names get an underscore in front whatever their case or extension, but
    // "console" is no such name. U+202E is removed because it would make "fdp.exe" read as
    // "exe.pdf". The literal after \x01 is split because the hex escape would otherwise take the
    // "e" as a further digit.
    const struct {
        std::string suggested;
        std::string expected;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"C:\\Windows\\system32\\evil.dll", "evil.dll"},
        {"folder/", "download"},
        {"..", "download"},
        {"", "download"},
        {" . ", "download"},
        {"a\nb\rc\td\x01"
         "e.txt",
         "abcde.txt"},
        {"what?.txt", "what_.txt"},
        {"a<b>c:d|e*f\"g.txt", "a_b_c_d_e_f_g.txt"},
        {"trailing.exe. . ", "trailing.exe"},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"com1.log", "_com1.log"},
        {"console.txt", "console.txt"},
        {"報告.pdf", "報告.pdf"},
        {"bad\xff\xfe.txt", "bad__.txt"},
        {"invoice\u202Efdp.exe", "invoicefdp.exe"},
        {"c1\u0085control.txt", "c1control.txt"},
    };
    for (const auto& [suggested, expected] : cases) {
        EXPECT_EQ(safe_download_name(suggested), expected) << suggested;
    }
}

// The name starts at 600 bytes plus the extension. A cut at a plain byte count could split a
// three-byte character, so the check wants a whole one right before ".pdf".
TEST(DownloadNames, LongNamesAreCutOnACharacterBoundaryKeepingTheExtension) {
    std::string long_name;
    for (int i = 0; i < 200; ++i) {
        long_name += "知";  // 3 bytes each
    }
    const std::string name = safe_download_name(long_name + ".pdf");
    EXPECT_LE(name.size(), 255U);
    EXPECT_TRUE(name.ends_with("知.pdf")) << name;

    // Adding " (12)" takes five more bytes, so the stem may have to be shortened again to keep the
    // limit.
    const std::string numbered = numbered_download_name(name, 12);
    EXPECT_LE(numbered.size(), 255U);
    EXPECT_TRUE(numbered.ends_with("知 (12).pdf")) << numbered;
}

// The engine writes a download under its name and ".wkdownload" until it is complete, so the
// name needs that much room below the file system's limit: 245 bytes and more failed.
TEST(DownloadNames, NamesTooLongForTheFileSystemAreShortenedKeepingTheExtension) {
    // The suffix takes 11 bytes, so 255 leaves 244 and 143 leaves 132. A limit of 12 would leave a
    // single byte; the floor of 16 applies instead, enough for a number, a short extension and a
    // bit of the stem.
    EXPECT_EQ(longest_download_name(255, ".wkdownload"), 244U);
    EXPECT_EQ(longest_download_name(0, ".wkdownload"), 244U);     // unknown: the usual limit
    EXPECT_EQ(longest_download_name(143, ".wkdownload"), 132U);   // an encrypted home folder
    EXPECT_EQ(longest_download_name(1024, ".wkdownload"), 244U);  // no name beyond 255 bytes
    EXPECT_EQ(longest_download_name(12, ".wkdownload"), 16U);

    std::string chinese;
    for (int i = 0; i < 90; ++i) {
        chinese += "筆";  // 3 bytes each: 270 in all
    }
    // The stem gives way, not the extension or the number. For 90 characters and ".md", 244 - 3 =
    // 241 bytes hold 80 characters, 243 bytes in all; with " (9999)", seven bytes more, 78 remain.
    // Without an extension 81 fit. An ending too long to keep is cut like any other text, and the
    // number then goes at the very end.
    const struct {
        const char* what;
        std::string suggested;
        std::size_t longest;
        std::size_t expected_size;
        std::string expected_end;
        std::string expected_numbered_end;
    } cases[] = {
        {"244 bytes fit", std::string(240, 'a') + ".txt", 244, 244, "a.txt", "a (9999).txt"},
        {"245 bytes are cut", std::string(241, 'a') + ".txt", 244, 244, "a.txt", "a (9999).txt"},
        {"300 bytes are cut; the last extension is kept", std::string(295, 'a') + ".tar.gz", 244,
         244, "a.gz", "a (9999).gz"},
        // 80 characters are left: 240 bytes and the extension.
        {"90 Chinese characters", chinese + ".md", 244, 243, "筆.md", "筆 (9999).md"},
        {"no extension", chinese, 244, 243, "筆", "筆 (9999)"},
        {"a long extension is no extension", "a." + std::string(300, 'b'), 244, 244, "b",
         "b (9999)"},
        {"a tiny limit keeps what fits", std::string(40, 'a') + ".pdf", 16, 16, "a.pdf",
         "(9999).pdf"},
    };
    for (const auto& c : cases) {
        const std::string name = safe_download_name(c.suggested, c.longest);
        // The exact size shows that no more was cut than necessary, which an upper bound alone
        // would not.
        EXPECT_EQ(name.size(), c.expected_size) << c.what;
        EXPECT_TRUE(name.ends_with(c.expected_end)) << c.what << ": " << name;
        EXPECT_TRUE(utf8::is_valid(name)) << c.what;
        // Numbers the name already cut, as happens when that name is taken.
        const std::string numbered = numbered_download_name(name, 9999, c.longest);
        EXPECT_LE(numbered.size(), c.longest) << c.what;
        EXPECT_TRUE(numbered.ends_with(c.expected_numbered_end)) << c.what << ": " << numbered;
        EXPECT_TRUE(utf8::is_valid(numbered)) << c.what;
    }
    // Nothing is taken here, so the first candidate is returned; the check is that the limit in
    // the last argument reaches the name.
    const auto chosen = choose_download_path(
        "/home/user/Downloads", chinese + ".md",
        [](const std::filesystem::path&) { return false; }, 244);
    ASSERT_TRUE(chosen);
    EXPECT_LE(chosen->filename().string().size(), 244U);
}

// Just the last extension counts, hence "archive.tar (3).gz"; a name without a dot gets the number
// at its end.
TEST(DownloadNames, NumbersGoBeforeTheExtension) {
    EXPECT_EQ(numbered_download_name("report.pdf", 1), "report (1).pdf");
    EXPECT_EQ(numbered_download_name("README", 2), "README (2)");
    EXPECT_EQ(numbered_download_name("archive.tar.gz", 3), "archive.tar (3).gz");
}

TEST(DownloadNames, NeverChoosesATakenPathNorOneOutsideTheFolder) {
    const std::filesystem::path folder = "/home/user/Downloads";
    std::set<std::filesystem::path> existing = {folder / "report.pdf", folder / "report (1).pdf"};
    // Answers from the set above, so the result does not depend on which files the machine running
    // the test has.
    const auto taken = [&](const std::filesystem::path& path) { return existing.contains(path); };

    // The plain name and number 1 are both in the set, so the search goes on to number 2.
    auto chosen = choose_download_path(folder, "report.pdf", taken);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, folder / "report (2).pdf");

    // The suggested folders are dropped before the name is joined to the download folder; joined
    // as they stand they would lead out of it.
    chosen = choose_download_path(folder, "../../../etc/report.pdf", taken);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->parent_path(), folder);

    // The search must give up with no result at some point instead of counting on for ever.
    const auto everything_taken = [](const std::filesystem::path&) { return true; };
    EXPECT_FALSE(choose_download_path(folder, "x", everything_taken));
}

// A cache home that is empty or relative is ignored, as the XDG base directory rules ask, and
// ".cache" in the home folder takes its place. With no home folder either there is nothing to
// build on, which is an error and not a relative path.
TEST(GtkUserFolders, CacheFollowsTheXdgCacheHomeApartFromTheData) {
    const struct {
        const char* xdg_cache_home;
        const char* home;
        const char* expected;  // nullptr: an error
    } cases[] = {
        {"/cache", "/home/u", "/cache/com.halvern.brevix"},
        {"", "/home/u", "/home/u/.cache/com.halvern.brevix"},
        {"relative", "/home/u", "/home/u/.cache/com.halvern.brevix"},
        {"", "", nullptr},
    };
    for (const auto& c : cases) {
        const auto dir = gtk::web_cache_dir_for("com.halvern.brevix", c.xdg_cache_home, c.home);
        if (c.expected == nullptr) {
            EXPECT_FALSE(dir) << c.xdg_cache_home;
        } else {
            ASSERT_TRUE(dir) << dir.error().message;
            EXPECT_EQ(dir->string(), c.expected);
        }
    }
    // The identifier becomes a folder name, and ".." would turn "/cache/.." into the root folder.
    EXPECT_FALSE(gtk::web_cache_dir_for("..", "/cache", "/home/u"));
}

// The XDG user folders mark a switched-off folder by pointing it at the home folder itself. That
// must not drop downloads straight into it, so "Downloads" below it is used, also when the setting
// has a trailing slash, is empty or is relative.
TEST(GtkUserFolders, DownloadFolderIsTheConfiguredOneUnlessSwitchedOff) {
    EXPECT_EQ(gtk::download_folder_for("/home/u/Téléchargements", "/home/u"),
              "/home/u/Téléchargements");
    EXPECT_EQ(gtk::download_folder_for("", "/home/u"), "/home/u/Downloads");
    EXPECT_EQ(gtk::download_folder_for("/home/u", "/home/u"), "/home/u/Downloads");
    EXPECT_EQ(gtk::download_folder_for("/home/u/", "/home/u"), "/home/u/Downloads");
    EXPECT_EQ(gtk::download_folder_for("Downloads", "/home/u"), "/home/u/Downloads");
}

}  // namespace
}  // namespace brevix::shell
