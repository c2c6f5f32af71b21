// Which ImageError a call throws: imageErrorOf(call), and EXPECT_IMAGE_ERROR(statement, member);
// which check refused the file: refusalOf(call), and EXPECT_REFUSED(statement, reason).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "nimbrel/NimbrelEngine.h"

namespace nimbrel::test {

// The member of the ImageError the call throws; nothing when it returns. Any other exception
// passes through.
template <typename Call>
std::optional<NimbrelEngine::ImageError::Member> imageErrorOf(Call&& call) {
    try {
        std::forward<Call>(call)();
    } catch (const NimbrelEngine::ImageError& e) {
        return e.member();
    }
    return std::nullopt;
}

// What refusalOf gives for ImageError large, whose throws carry no reason.
inline constexpr std::string_view tooLarge = "(large)";

// The reason of the ImageError invalid the call throws, tooLarge for ImageError large, the member's
// number in brackets for another; nothing when it returns. Any other exception passes through.
template <typename Call>
std::optional<std::string> refusalOf(Call&& call) {
    try {
        std::forward<Call>(call)();
    } catch (const NimbrelEngine::ImageError& e) {
        if (e.member() == NimbrelEngine::ImageError::invalid) return std::string(e.reason());
        if (e.member() == NimbrelEngine::ImageError::large) return std::string(tooLarge);
        return "(" + std::to_string(static_cast<int>(e.member())) + ")";
    }
    return std::nullopt;
}

}  // namespace nimbrel::test

#define EXPECT_IMAGE_ERROR(statement, expected)                                     \
    EXPECT_EQ(::nimbrel::test::imageErrorOf([&] { static_cast<void>(statement); }), \
              std::optional<::NimbrelEngine::ImageError::Member>(expected))

#define EXPECT_REFUSED(statement, reason)                                        \
    EXPECT_EQ(::nimbrel::test::refusalOf([&] { static_cast<void>(statement); }), \
              std::optional<std::string>(std::string(reason)))
