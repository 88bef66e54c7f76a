#include "dos/errors.hpp"

namespace pc {

ErrorClass error_class(std::uint16_t code) {
    struct Row {
        std::uint16_t code;
        ErrorClass e;
    };
    // clang-format off
    static constexpr Row kRows[] = {
        {doserr::kInvalidFunction, {7, 4, 1}},  {doserr::kFileNotFound, {8, 3, 2}},   {doserr::kPathNotFound, {8, 3, 2}},
        {doserr::kTooManyOpenFiles, {1, 4, 1}}, {doserr::kAccessDenied, {3, 3, 2}},   {doserr::kInvalidHandle, {7, 4, 1}},
        {doserr::kArenaTrashed, {7, 5, 5}},     {doserr::kNotEnoughMemory, {1, 4, 5}}, {doserr::kInvalidBlock, {7, 4, 5}},
        {doserr::kBadEnvironment, {7, 4, 5}},   {doserr::kBadFormat, {9, 3, 1}},      {doserr::kInvalidAccess, {7, 4, 1}},
        {doserr::kInvalidDrive, {8, 3, 2}},     {doserr::kCurrentDirectory, {3, 3, 2}}, {doserr::kNotSameDevice, {13, 3, 2}},
        {doserr::kNoMoreFiles, {8, 3, 2}},      {doserr::kSeekError, {5, 1, 2}},      {doserr::kFileExists, {12, 3, 2}},
        {doserr::kFailOnInt24, {13, 4, 2}},
    };
    // clang-format on
    for (const auto& row : kRows)
        if (row.code == code) return row.e;
    return {13, 1, 1};  // unknown
}

}  // namespace pc
