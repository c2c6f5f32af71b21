// Which ImageError a call throws: imageErrorOf(call), and EXPECT_IMAGE_ERROR(statement, member).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "NimbrelEngine.h"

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

}  // namespace nimbrel::test

#define EXPECT_IMAGE_ERROR(statement, expected)                                     \
    EXPECT_EQ(::nimbrel::test::imageErrorOf([&] { static_cast<void>(statement); }), \
              std::optional<::NimbrelEngine::ImageError::Member>(expected))
