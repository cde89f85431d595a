/*
 * Pins down the small text protocol by which a second start of the program reaches the instance
 * already running. A channel name derived from the data folder leads to that instance, a one-line
 * request with an optional token asks it to come forward, and a fixed line answers. The outcome of
 * that exchange, together with whether another attempt is allowed, then gives the next step. The
 * functions take plain values and return results, so the cases need no socket, window or shared
 * state.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "shell/instance_protocol.hpp"

namespace brevix::shell::instance {
namespace {

TEST(ChannelName, DependsOnTheWholeDataFolderAndNothingElse) {
    const std::string home = channel_name_for("/home/ana/.local/share/com.halvern.brevix");
    EXPECT_EQ(home, channel_name_for("/home/ana/.local/share/com.halvern.brevix"));
    EXPECT_TRUE(home.starts_with("brevix-"));
    EXPECT_EQ(home.size(), std::string_view("brevix-").size() + 16);
    // The prefix is seven characters long, so the search starts at the first digit after it.
    // Upper-case hex would fail here, which keeps one folder from having two spellings of its
    // name.
    EXPECT_EQ(home.find_first_not_of("0123456789abcdef", 7), std::string::npos) << home;
    // Another HOME, another XDG_DATA_HOME, a folder one letter apart: another instance.
    for (const char* other :
         {"/home/bo/.local/share/com.halvern.brevix", "/srv/data/com.halvern.brevix",
          "/home/ana/.local/share/com.halvern.brevi", "/home/ana/.local/share/com.halvern.brevix/",
          ""}) {
        EXPECT_NE(home, channel_name_for(other)) << other;
    }
    // Fixed across builds and platforms: a newer build must find an older one's instance.
    EXPECT_EQ(channel_name_for(""), "brevix-cbf29ce484222325");
}

TEST(InstanceRequest, RoundTripsWithAndWithoutItsToken) {
    const struct {
        std::string_view token;
        std::string_view sent;
        // Differs from the token put in when that token cannot be sent: the request then still
        // asks for the window, and the receiver sees an empty token.
        std::string_view received;
    } cases[] = {
        {"", "present\n", ""},
        {"openbox-42-host-brevix-0_TIME1234", "present openbox-42-host-brevix-0_TIME1234\n",
         "openbox-42-host-brevix-0_TIME1234"},
        // Tokens that cannot travel in one line are left out rather than breaking it.
        {"two words", "present\n", ""},
        {"line\nbreak", "present\n", ""},
        {"caf\xc3\xa9", "present\n", ""},
        {std::string_view("a\0b", 3), "present\n", ""},
    };
    for (const auto& [token, sent, received] : cases) {
        SCOPED_TRACE(token);
        const std::string request = encode_request(token);
        EXPECT_EQ(request, sent);
        const auto parsed = parse_request(request);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->activation_token, received);
    }
    // The limit itself is still allowed. One byte more drops the token whole instead of cutting
    // it, since a shortened token would be a different one.
    const std::string longest(longest_activation_token, 'x');
    EXPECT_EQ(parse_request(encode_request(longest))->activation_token, longest);
    EXPECT_EQ(encode_request(longest + "x"), "present\n");
}

// A reader that gets its bytes in pieces must tell "read on" from "drop it". These inputs have no
// newline yet but are the start of some valid request, so they are incomplete, not invalid.
TEST(InstanceRequest, WaitsForALineThatCanStillBecomeARequest) {
    for (std::string_view partial : {"", "p", "pres", "present", "present ", "present tok"}) {
        SCOPED_TRACE(partial);
        const auto parsed = parse_request(partial);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), RequestProblem::incomplete);
    }
}

TEST(InstanceRequest, DropsGarbageAndOversizedInput) {
    const std::string oversized_line = "present " + std::string(longest_request, 'x') + "\n";
    // Has no newline, yet must not be waited for: its second letter already departs from the
    // request word, and its length has reached the limit.
    const std::string endless(longest_request, 'p');
    const std::string token_too_long =
        "present " + std::string(longest_activation_token + 1, 'x') + "\n";
    // Garbage is refused as soon as no further byte could mend it, so several entries have no
    // newline. The explicit length of 9 keeps the zero byte and the newline behind it, which a
    // plain literal would lose.
    for (std::string_view garbage :
         {std::string_view("GET / HTTP/1.1\r\n"), std::string_view("x"),
          std::string_view("presentx"), std::string_view("present two words"),
          std::string_view("\x16\x03\x01"), std::string_view("present\r\n"),
          std::string_view("presented\n"), std::string_view("present  two\n"),
          std::string_view("present a b\n"), std::string_view("present\npresent\n"),
          std::string_view("present\0\n", 9), std::string_view("present \n"),
          std::string_view(oversized_line), std::string_view(endless),
          std::string_view(token_too_long)}) {
        SCOPED_TRACE(garbage);
        const auto parsed = parse_request(garbage);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), RequestProblem::invalid);
    }
}

TEST(InstanceAnswer, KnowsOnlyTheTwoAnswers) {
    EXPECT_EQ(parse_answer(presented_answer), Answer::presented);
    EXPECT_EQ(parse_answer(ending_answer), Answer::ending);
    // The comparison covers the whole text: a missing newline or anything after it makes the
    // answer unknown, even when the word itself is right.
    for (std::string_view other : {"", "presented", "present\n", "ending\nmore", "OK\n"}) {
        EXPECT_EQ(parse_answer(other), Answer::none) << other;
    }
}

TEST(WindowToPresent, PrefersTheMainWindowThenTheSplash) {
    EXPECT_EQ(window_to_present(true, true), "main");
    EXPECT_EQ(window_to_present(true, false), "main");
    EXPECT_EQ(window_to_present(false, true), "splash");
    EXPECT_EQ(window_to_present(false, false), std::nullopt);
}

// The number must fit 32 bits: 4294967295 is taken and 4294967296 gives nothing rather than
// wrapping to 0. Signs, trailing letters and a lower-case mark are refused too.
TEST(StartupTime, IsTheDecimalAfterTheLastTimeMark) {
    EXPECT_EQ(startup_time_from_id("openbox-42-host-brevix-0_TIME1234"), 1234U);
    EXPECT_EQ(startup_time_from_id("a_TIME1_TIME4294967295"), 4294967295U);
    for (std::string_view without : {"", "abc", "x_TIME", "x_TIME12a", "x_TIME-1", "x_TIME+1",
                                     "x_TIME4294967296", "x_time12"}) {
        EXPECT_EQ(startup_time_from_id(without), std::nullopt) << without;
    }
}

TEST(AfterHandOver, EndsOnlyOnceTheRunningInstanceTookTheStart) {
    using enum HandOverOutcome;
    // The second argument says whether another attempt is allowed. It makes no difference once the
    // start was taken over, and otherwise decides between trying again and giving up.
    EXPECT_EQ(after_hand_over(presented, true), NextStep::end_handed_over);
    EXPECT_EQ(after_hand_over(presented, false), NextStep::end_handed_over);
    // An instance on its way out, or not listening yet, is waited for: claiming again then
    // either finds the claim free or the instance answering.
    EXPECT_EQ(after_hand_over(ending, true), NextStep::try_again);
    EXPECT_EQ(after_hand_over(unreachable, true), NextStep::try_again);
    EXPECT_EQ(after_hand_over(ending, false), NextStep::give_up);
    EXPECT_EQ(after_hand_over(unreachable, false), NextStep::give_up);
}

}  // namespace
}  // namespace brevix::shell::instance
