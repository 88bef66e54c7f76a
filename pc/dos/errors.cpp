#include "dos/errors.hpp"

namespace pc {

ErrorClass error_class(std::uint16_t code) {
    // clang-format off
    switch (code) {  // a switch, not a search: DOS's tables show the last error's after every call
        case doserr::kInvalidFunction: return {7, 4, 1};
        case doserr::kFileNotFound: return {8, 3, 2};
        case doserr::kPathNotFound: return {8, 3, 2};
        case doserr::kTooManyOpenFiles: return {1, 4, 1};
        case doserr::kAccessDenied: return {3, 3, 2};
        case doserr::kInvalidHandle: return {7, 4, 1};
        case doserr::kArenaTrashed: return {7, 5, 5};
        case doserr::kNotEnoughMemory: return {1, 4, 5};
        case doserr::kInvalidBlock: return {7, 4, 5};
        case doserr::kBadEnvironment: return {7, 4, 5};
        case doserr::kBadFormat: return {9, 3, 1};
        case doserr::kInvalidAccess: return {7, 4, 1};
        case doserr::kInvalidDrive: return {8, 3, 2};
        case doserr::kCurrentDirectory: return {3, 3, 2};
        case doserr::kNotSameDevice: return {13, 3, 2};
        case doserr::kNoMoreFiles: return {8, 3, 2};
        case doserr::kSeekError: return {5, 1, 2};
        case doserr::kFileExists: return {12, 3, 2};
        case doserr::kFailOnInt24: return {13, 4, 2};
        default: return {13, 1, 1};  // unknown
    }
    // clang-format on
}

}  // namespace pc
