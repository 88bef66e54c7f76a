#include "launch/dos_paths.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "hostfs/host_directory.hpp"
#include "launch/options.hpp"

namespace pc::frontend {

namespace {

std::string upper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

int drive_index(char letter) { return (letter & ~0x20) - 'A'; }

// PATH's value as the program's environment will have it: the last --env PATH=, else C:\.
std::string path_value(const Options& options) {
    std::string path = "C:\\";
    for (const auto& v : options.environment) {
        const auto eq = v.find('=');
        if (eq != std::string::npos && upper(v.substr(0, eq)) == "PATH") path = v.substr(eq + 1);
    }
    return path;
}

}  // namespace

std::string dos_name_of(const std::vector<DriveMount>& mounts, const Drives& drives,
                        const std::filesystem::path& host) {
    for (const auto& mount : mounts) {
        const auto* dir = dynamic_cast<const HostDirectory*>(mount.volume.get());
        if (!dir) continue;
        const auto relative = dir->relative_path_of(host);
        if (!relative) continue;
        if (const auto dos = drives.dos_path_of(drive_index(mount.letter), *relative)) return *dos;
    }
    return host.filename().string();
}

std::string start_directory(const std::vector<DriveMount>& mounts, const Drives& drives) {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (error) return {};
    std::string nearest;
    std::size_t depth = 0;
    for (const auto& mount : mounts) {
        const auto* dir = dynamic_cast<const HostDirectory*>(mount.volume.get());
        if (!dir) continue;
        const auto relative = dir->relative_path_of(here);
        if (!relative) continue;
        const auto dos = drives.dos_path_of(drive_index(mount.letter), *relative);
        if (!dos) continue;  // beneath something DOS does not see (a dot directory)
        const auto parts = static_cast<std::size_t>(std::count(dos->begin(), dos->end(), '\\'));
        if (nearest.empty() || parts < depth) nearest = *dos, depth = parts;
    }
    if (nearest.size() == 2) nearest += '\\';  // a drive's root
    return nearest;
}

std::optional<std::filesystem::path> find_along_path(const std::string& name, const Options& options) {
    const std::vector<DriveMount> mounts = drive_mounts(options);
    Drives drives(mounts);
    // A directory of PATH without a drive or a leading backslash is DOS's current one's.
    if (const std::string here = start_directory(mounts, drives); !here.empty()) {
        const Drives::Path where = drives.resolve(here, {.directory = true});
        if (!where.error && drives.select(where.drive)) drives.set_directory(where.drive, where.dos_dir);
    }
    const bool has_extension = name.find('.') != std::string::npos;
    const std::string path = path_value(options);
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t end = std::min(path.find(';', at), path.size());
        std::string dir = path.substr(at, end - at);
        at = end + 1;
        if (dir.empty()) continue;
        if (dir.back() != '\\' && dir.back() != ':') dir += '\\';
        for (const char* extension : {"", ".COM", ".EXE", ".BAT"}) {
            if (has_extension != (*extension == '\0')) continue;
            const Drives::Path found = drives.resolve(dir + name + extension);
            if (found.error || !found.entry || !found.device.empty() || (found.entry->attributes & attr::kDirectory))
                continue;
            const auto* volume = dynamic_cast<const HostDirectory*>(drives.volume(found.drive));
            if (volume) return volume->host_path_of(found.host());
        }
    }
    return std::nullopt;
}

}  // namespace pc::frontend
