/*
 * Checks the configuration built into the program against the values the product expects. A shared
 * configuration, built on first use, feeds the tests on identity, texts, the splash window and the
 * icon; the test on the splash page builds a context of its own because it also needs the assets.
 * Expected values are either literals written here or default-constructed shell types, from which
 * a text must differ and with which the window must agree except where stated. Tests check sizes
 * and results with fatal assertions before they index or dereference, and that order has to stay.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builtin_config.hpp"
#include "shell/semver.hpp"

namespace brevix {
namespace {

// The local static is filled on the first call, so a failure to build the context is reported in
// whichever test calls first. The others then compare against an empty configuration and fail on
// values instead of dereferencing an error.
const shell::BuiltinConfig& config() {
    static const shell::BuiltinConfig built = [] {
        auto context = make_builtin_context();
        EXPECT_TRUE(context) << context.error().message;
        // Just the configuration is moved out; the rest of the context, its assets included, is
        // gone when the lambda returns.
        return context ? std::move(context->config) : shell::BuiltinConfig{};
    }();
    return built;
}

TEST(BuiltinConfig, Identity) {
    const auto& identity = config().identity;
    EXPECT_EQ(identity.product_name, "Brevix");
    // The packages take their version from the build's project version; the program's own
    // must be the same release.
    const auto project_version = shell::parse_version(BREVIX_PROJECT_VERSION);
    // Fatal, because the next check dereferences the parsed version.
    ASSERT_TRUE(project_version) << project_version.error().message;
    EXPECT_EQ(identity.version, *project_version)
        << "the built-in configuration's version is not the project version " BREVIX_PROJECT_VERSION;
    EXPECT_EQ(identity.package_name, "brevix-desktop");
    EXPECT_EQ(identity.authors, "");

    // Three non-empty labels: it names a folder, so nothing may escape it either.
    std::vector<std::string> labels;
    std::string label;
    // The extra dot closes the last label, which would otherwise stay in the buffer: "a.b.c" is
    // read as "a.b.c." and gives three labels.
    for (const char c : identity.identifier + ".") {
        if (c == '.') {
            // The exchange hands over the finished label and leaves an empty one for the
            // characters that follow.
            labels.push_back(std::exchange(label, {}));
        } else {
            // The cast is needed because isalnum is undefined for negative values, which a plain
            // char can hold for bytes from 0x80 up. Slashes, blanks and underscores fail here.
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-') << c;
            label += c;
        }
    }
    // The count alone is not enough: "a..c" also splits into three labels, and the empty middle
    // one is caught by the next check.
    EXPECT_EQ(labels.size(), 3u) << identity.identifier;
    EXPECT_TRUE(std::ranges::none_of(labels, &std::string::empty)) << identity.identifier;

    // One line that opens with the product's name and ends in a remark in full-width parentheses,
    // U+FF08 and U+FF09. ASCII parentheses would not match.
    const auto description = identity.description;
    EXPECT_TRUE(description.starts_with("Brevix")) << description;
    EXPECT_EQ(description.find('\n'), std::string_view::npos);
    EXPECT_NE(description.find("\uFF08"), std::string_view::npos);
    EXPECT_TRUE(description.ends_with("\uFF09")) << description;
}

// Pairs a pointer to a string member with its name, since a member pointer cannot print itself in
// a failure message.
template <typename Texts>
using TextFields = std::initializer_list<std::pair<std::string Texts::*, std::string_view>>;

// Compares the given texts, field by field, with a default-constructed object of the same type, so
// a reworded shell default is followed without an edit here. Fields are checked just when listed
// by the caller: a new text needs its own entry in the lists below.
template <typename Texts>
void expect_all_given(const Texts& given, TextFields<Texts> fields) {
    const Texts defaults;
    for (const auto& [field, name] : fields) {
        // Not fatal, so one run names each listed text that was left at its default.
        EXPECT_NE(given.*field, defaults.*field) << name << " is the shell's default";
    }
}

// Every word the shell shows or writes of its own is the product's: one left at the shell's
// English default would stand alone among the Chinese ones, or name no product at all.
TEST(BuiltinConfig, GivesEveryOneOfTheShellsTexts) {
    using shell::BrowsingTexts;
    using shell::LoadFailureTexts;
    using shell::PageDialogTexts;
    using shell::PermissionTexts;
    using shell::ShellTexts;
    // The texts are nested by subject, and a member pointer belongs to one class, hence one call
    // for the outer struct and one for each inner group.
    const ShellTexts& texts = config().texts;
    expect_all_given<ShellTexts>(texts, {{&ShellTexts::shell_name, "shell_name"},
                                         {&ShellTexts::startup_failed, "startup_failed"},
                                         {&ShellTexts::missing_web_runtime, "missing_web_runtime"},
                                         {&ShellTexts::web_runtime_failed, "web_runtime_failed"}});
    expect_all_given<PageDialogTexts>(texts.page_dialogs,
                                      {{&PageDialogTexts::title, "title"},
                                       {&PageDialogTexts::ok, "ok"},
                                       {&PageDialogTexts::cancel, "cancel"},
                                       {&PageDialogTexts::leave_question, "leave_question"},
                                       {&PageDialogTexts::leave, "leave"},
                                       {&PageDialogTexts::stay, "stay"}});
    expect_all_given<PermissionTexts>(
        texts.permissions, {{&PermissionTexts::wants, "wants"},
                            {&PermissionTexts::end, "end"},
                            {&PermissionTexts::notifications, "notifications"},
                            {&PermissionTexts::clipboard_read, "clipboard_read"},
                            {&PermissionTexts::microphone, "microphone"},
                            {&PermissionTexts::camera, "camera"},
                            {&PermissionTexts::microphone_and_camera, "microphone_and_camera"},
                            {&PermissionTexts::screen, "screen"},
                            {&PermissionTexts::geolocation, "geolocation"},
                            {&PermissionTexts::device_info, "device_info"},
                            {&PermissionTexts::allow, "allow"},
                            {&PermissionTexts::block, "block"}});
    expect_all_given<LoadFailureTexts>(texts.load_failure,
                                       {{&LoadFailureTexts::language, "language"},
                                        {&LoadFailureTexts::title, "title"},
                                        {&LoadFailureTexts::heading, "heading"},
                                        {&LoadFailureTexts::explanation, "explanation"},
                                        {&LoadFailureTexts::reload, "reload"}});
    expect_all_given<BrowsingTexts>(
        texts.browsing,
        {{&BrowsingTexts::find_placeholder, "find_placeholder"},
         {&BrowsingTexts::find_previous, "find_previous"},
         {&BrowsingTexts::find_next, "find_next"},
         {&BrowsingTexts::find_none, "find_none"},
         {&BrowsingTexts::find_count_prefix, "find_count_prefix"},
         {&BrowsingTexts::find_count_suffix, "find_count_suffix"},
         {&BrowsingTexts::download_finished_prefix, "download_finished_prefix"},
         {&BrowsingTexts::download_failed_prefix, "download_failed_prefix"},
         {&BrowsingTexts::download_open, "download_open"},
         {&BrowsingTexts::download_show_in_folder, "download_show_in_folder"},
         {&BrowsingTexts::download_open_failed_prefix, "download_open_failed_prefix"},
         {&BrowsingTexts::download_folder_failed_prefix, "download_folder_failed_prefix"},
         {&BrowsingTexts::download_location_prefix, "download_location_prefix"},
         {&BrowsingTexts::automatic_downloads_question, "automatic_downloads_question"},
         {&BrowsingTexts::automatic_downloads_allow, "automatic_downloads_allow"},
         {&BrowsingTexts::automatic_downloads_refuse, "automatic_downloads_refuse"},
         {&BrowsingTexts::link_open_failed_prefix, "link_open_failed_prefix"}});
}

// The window is compared as a whole with a default definition plus the listed changes, so a
// setting altered by accident shows up even if no line here mentions it.
TEST(BuiltinConfig, SplashIsTheOnlyWindowAndDiffersFromDefaultsOnlyWhereIntended) {
    // Fatal, because the next line takes the first element.
    ASSERT_EQ(config().windows.size(), 1u);
    const auto& splash = config().windows[0];

    shell::WindowConfig expected;  // a definition that says nothing
    expected.label = "splash";
    expected.content = shell::AppPage{"loading.html"};
    expected.title = "Brevix";
    expected.inner_size = {420, 280};
    expected.center = true;
    expected.resizable = false;
    expected.decorations = false;
    expected.always_on_top = true;
    expected.hardware_acceleration = false;  // a static page: drawn without the GPU
    expected.keys = shell::WindowKeys::dismiss;  // Escape sends it away, nothing else
    // The loading page's hint, which a screen reader reads as the window's description.
    expected.description = "正在啟動你的知識庫⋯（第一次開啟約需 10–30 秒）";
    // A changed shell default would alter both sides of this comparison and go unnoticed, which is
    // why the checks after it state the values outright.
    EXPECT_EQ(splash, expected);

    // What those defaults mean for the splash, spelt out where a changed default would
    // change the window the user sees first.
    EXPECT_TRUE(splash.create_at_start && splash.visible && splash.focus);
    EXPECT_TRUE(splash.closable && splash.minimizable && splash.maximizable && splash.shadow);
    // Position and size limits must be unset here, so that centring and the fixed inner size
    // decide where the splash stands and how large it is.
    EXPECT_FALSE(splash.x || splash.y || splash.min_inner_size || splash.max_inner_size);
    EXPECT_FALSE(splash.skip_taskbar || splash.fullscreen || splash.maximized ||
                 splash.transparent || splash.always_on_bottom || splash.content_protected);
    EXPECT_FALSE(splash.theme || splash.devtools);
    EXPECT_FALSE(splash.incognito || splash.zoom_hotkeys_enabled ||
                 splash.browser_extensions_enabled);
    EXPECT_TRUE(splash.javascript_enabled && splash.file_drop_enabled);
}

// Ties the two halves of the context together: the page named by the window must turn into a key
// under which the assets hold something. Renaming the page in one place alone fails here.
TEST(BuiltinConfig, SplashPageIsServedFromTheEmbeddedAssets) {
    auto context = make_builtin_context();
    ASSERT_TRUE(context);
    // Gives null when the window shows something other than an application page. The pointer leads
    // into the context, which therefore has to outlive it.
    const auto* page = std::get_if<shell::AppPage>(&context->config.windows.at(0).content);
    ASSERT_TRUE(page);
    EXPECT_TRUE(context->assets.get(shell::asset_key_for_page(page->path)));
}

// Channels are widened to int, so they compare with plain numbers.
struct Pixel {
    int red, green, blue, alpha;
    friend bool operator==(const Pixel&, const Pixel&) = default;
};

Pixel pixel_at(const shell::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    // Rows follow one another from y = 0, four channels to a pixel: (2, 16) in a 32-wide image
    // starts at (16 * 32 + 2) * 4 = 2056. There is no bounds check, so callers must know the
    // image's size.
    const auto at = (y * image.width + x) * 4;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

TEST(DefaultIcon, IsARoundedSlateSquareBearingALightInitial) {
    const auto& icon = config().default_window_icon;
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    // 32 * 32 pixels of four channels make 4096; with this settled, the coordinates used below
    // stay inside the buffer.
    ASSERT_EQ(icon.pixels.size(), 4096u);
    // Read-only program data, not a copy per configuration.
    EXPECT_EQ(icon.pixels.data(), default_window_icon().pixels.data());

    // Transparent pixels must have zero colour channels too, since the comparison covers all four
    // values.
    constexpr Pixel clear{0, 0, 0, 0};
    constexpr Pixel slate{30, 41, 59, 255};
    constexpr Pixel near_white{250, 247, 240, 255};
    const auto expect_pixels =
        [&](std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> at, Pixel expected) {
            for (const auto& [x, y] : at) {
                // Adds the coordinates to a failure, which would otherwise show two colours and
                // not where they differ.
                SCOPED_TRACE(testing::Message() << "(" << x << "," << y << ")");
                EXPECT_EQ(pixel_at(icon, x, y), expected);
            }
        };
    // Around the tile, and where its corners are cut round.
    expect_pixels({{0, 0}, {1, 16}, {16, 1}, {30, 16}, {16, 30}, {31, 31}}, clear);
    // The tile's outermost corner pixels are transparent, while (2, 8) and (8, 2) below are
    // already slate, so the rounding ends within that distance.
    expect_pixels({{2, 2}, {29, 2}, {2, 29}, {29, 29}}, clear);
    // The tile reaches pixels 2 and 29 along its straight edges.
    expect_pixels({{2, 16}, {16, 2}, {29, 16}, {16, 29}, {2, 8}, {8, 2}}, slate);
    // The stem of the letter, and the inside of its upper bowl.
    expect_pixels({{11, 16}}, near_white);
    expect_pixels({{15, 12}}, slate);

    // Only the three colours, and the letter takes a fair part of the square.
    int letter_pixels = 0;
    // Visits all 1024 pixels, so a blended shade along the letter or the rounded corners would
    // fail: edges are hard.
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            const auto pixel = pixel_at(icon, x, y);
            EXPECT_TRUE(pixel == clear || pixel == slate || pixel == near_white);
            letter_pixels += pixel == near_white ? 1 : 0;
        }
    }
    // The tile runs from pixel 2 to 29, 28 a side, so the letter must cover more than 60 pixels
    // and fewer than half the full square, 28 * 28 / 2 = 392.
    EXPECT_GT(letter_pixels, 60);
    EXPECT_LT(letter_pixels, 28 * 28 / 2);
}

}  // namespace
}  // namespace brevix
