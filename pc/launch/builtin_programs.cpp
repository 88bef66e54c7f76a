#include "launch/builtin_programs.hpp"

#include <system_error>

namespace pc::frontend {

namespace fs = std::filesystem;

std::optional<BuiltinPrograms> builtin_programs() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return std::nullopt;
    const fs::path bin = self.parent_path();
    const auto is_dir = [](const fs::path& p) {
        std::error_code e;
        return fs::is_directory(p, e);
    };
    if (const fs::path share = bin.parent_path() / "share" / "dosrun"; is_dir(share / "programs")) {
        BuiltinPrograms found{share / "programs", std::nullopt};
        if (is_dir(share / "scenarios")) found.scenarios = share / "scenarios";
        return found;
    }
    if (is_dir(bin / "programs")) return BuiltinPrograms{bin / "programs", std::nullopt};
    return std::nullopt;
}

}  // namespace pc::frontend
