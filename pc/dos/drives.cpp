#include "dos/drives.hpp"

#include <algorithm>
#include <cctype>

namespace pc {

namespace {

constexpr std::size_t kLongestPath = 127;  // an ASCIIZ path DOS takes, without its NUL
constexpr std::size_t kLongestDirectory = 63;  // a current directory, as 47h hands it back

std::string join(const std::string& dir, const std::string& name, char separator) {
    return dir.empty() ? name : dir + separator + name;
}

dosname::Fcb dots(std::size_t n) {
    dosname::Fcb f;
    f.fill(' ');
    for (std::size_t i = 0; i < n; ++i) f[i] = '.';
    return f;
}

bool separator(char ch) { return ch == '\\' || ch == '/'; }

}  // namespace

Drives::Drives(std::vector<DriveMount> mounts) : drives_(26) {
    for (auto& m : mounts) {
        const int letter = m.letter >= 'a' ? m.letter - 'a' : m.letter - 'A';
        if (letter >= 0 && letter < 26) drives_[letter].volume = std::move(m.volume);
    }
    if (!exists(current_))
        for (int d = 0; d < 26; ++d)
            if (exists(d)) {
                current_ = d;
                break;
            }
}

bool Drives::exists(int drive) const { return drive >= 0 && drive < 26 && drives_[drive].volume != nullptr; }

bool Drives::select(int drive) {
    if (!exists(drive)) return false;
    current_ = drive;
    return true;
}

int Drives::last_drive() const {
    int last = 5;
    for (int d = 0; d < 26; ++d)
        if (exists(d)) last = std::max(last, d + 1);
    return last;
}

Volume* Drives::volume(int drive) const { return exists(drive) ? drives_[drive].volume.get() : nullptr; }

const std::string& Drives::directory(int drive) const {
    static const std::string kRoot;
    return exists(drive) ? drives_[drive].directory : kRoot;
}

void Drives::set_directory(int drive, std::string dir) {
    if (exists(drive)) drives_[drive].directory = std::move(dir);
}

std::string Drives::Path::dos() const {
    std::string out = std::string(1, static_cast<char>('A' + std::max(drive, 0))) + ":\\" + dos_dir;
    if (name) out = (dos_dir.empty() ? out : out + "\\") + dosname::text(*name);
    return out;
}

std::string Drives::Path::host() const {
    if (entry) return join(host_dir, entry->host, '/');
    if (name) return join(host_dir, host_name_for(*name), '/');
    return host_dir;
}

Drives::Path Drives::resolve(std::string_view text, Rules rules) const {
    Path p;
    auto fail = [&](std::uint8_t code) {
        p.error = code;
        return p;
    };
    if (text.size() > kLongestPath) return fail(doserr::kPathNotFound);
    int drive = current_;
    const bool lettered = text.size() >= 2 && text[1] == ':';
    if (lettered) {
        const char letter = static_cast<char>(text[0] & ~0x20);
        if (letter < 'A' || letter > 'Z') return fail(doserr::kInvalidDrive);
        drive = letter - 'A';
        text.remove_prefix(2);
    }
    p.drive = drive;

    // The components, from the root: the current directory's first unless the path is absolute.
    std::vector<std::string_view> given;
    const bool absolute = !text.empty() && separator(text.front());
    if (absolute) text.remove_prefix(1);
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = at;
        while (end < text.size() && !separator(text[end])) ++end;
        given.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (given.back().empty()) {
        // "C:" and "C:\" name a directory; "NAME\" does only where a directory is meant.
        given.pop_back();
        if (!rules.directory && !given.empty()) return fail(doserr::kPathNotFound);
    }
    for (const auto part : given)
        if (part.empty()) return fail(doserr::kPathNotFound);  // two backslashes in a row

    // A device by its name alone, or as \DEV\NAME, whatever directory there is (and without a
    // drive when the PC has none, unless another letter was named).
    const bool dev_dir =
        given.size() == 2 && absolute && dosname::parse(given[0], false) == dosname::parse("DEV", false);
    if (!rules.directory && (given.size() == 1 || dev_dir)) {
        const auto f = dosname::parse(given.back(), false);
        if (f && !dosname::device(*f).empty() && (dev_dir || !exists(drive)) && (exists(drive) || !lettered)) {
            p.name = f;
            p.device = dosname::device(*f);
            return p;
        }
    }
    if (!exists(drive)) return fail(doserr::kInvalidDrive);

    std::vector<std::string> parts;
    if (!absolute) {
        const std::string& cwd = directory(drive);
        for (std::size_t at = 0; !cwd.empty() && at <= cwd.size();) {
            const auto end = std::min(cwd.find('\\', at), cwd.size());
            parts.push_back(cwd.substr(at, end - at));
            at = end + 1;
        }
    }
    const bool named = !rules.directory && !given.empty() && given.back() != "." && given.back() != "..";
    const std::size_t walk = named ? given.size() - 1 : given.size();
    for (std::size_t i = 0; i < walk; ++i) {
        const auto part = given[i];
        if (part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();  // at the root, ".." is the root
            continue;
        }
        const auto f = dosname::parse(part, false);
        if (!f || !dosname::device(*f).empty()) return fail(doserr::kPathNotFound);
        parts.push_back(dosname::text(*f));
    }
    if (named) {
        p.name = dosname::parse(given.back(), rules.wildcards);
        if (!p.name) return fail(doserr::kPathNotFound);
    }
    for (const auto& part : parts) p.dos_dir = join(p.dos_dir, part, '\\');
    if (p.dos_dir.size() > kLongestDirectory) return fail(doserr::kPathNotFound);

    // Down the host's directories, matching DOS names.
    for (const auto& part : parts) {
        const DosEntry* e = find(drive, p.host_dir, *dosname::parse(part, false));
        if (!e || !(e->attributes & attr::kDirectory)) return fail(doserr::kPathNotFound);
        p.host_dir = join(p.host_dir, e->host, '/');
    }
    if (p.name && !dosname::has_wildcards(*p.name)) {
        p.device = dosname::device(*p.name);
        if (p.device.empty())
            if (const DosEntry* e = find(drive, p.host_dir, *p.name)) p.entry = *e;
    }
    return p;
}

const DosEntry* Drives::find(int drive, const std::string& host_dir, const dosname::Fcb& name) const {
    const auto& entries = entries_of(drive, host_dir);
    const auto it = entries.find(name);
    return it != entries.end() ? &it->second : nullptr;
}

DosEntry Drives::dos_entry(const dosname::Fcb& name, const VolumeEntry& e) {
    DosEntry d;
    d.name = name;
    d.host = e.name;
    d.attributes = e.directory ? attr::kDirectory : attr::kArchive;
    if (e.read_only) d.attributes |= attr::kReadOnly;
    if (e.name.front() == '.') d.attributes |= attr::kHidden;  // a host's hidden file, on a drive that shows them
    d.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(e.size, 0xFFFFFFFFu));
    d.stamp = e.stamp;
    return d;
}

Drives::Listing* Drives::kept(int drive, const std::string& host_dir) const {
    const auto it = std::find_if(cache_.begin(), cache_.end(),
                                 [&](const Listing& l) { return l.drive == drive && l.dir == host_dir; });
    if (it == cache_.end()) return nullptr;
    std::rotate(it, it + 1, cache_.end());  // the most recently used goes last
    return &cache_.back();
}

void Drives::forget(int drive, const std::string& host_dir) const {
    ++changes_;
    std::erase_if(cache_, [&](const Listing& l) { return l.drive == drive && l.dir == host_dir; });
}

void Drives::added(int drive, const std::string& host_dir, const std::string& host_name) const {
    ++changes_;
    Listing* l = kept(drive, host_dir);
    if (!l) return;
    Volume* v = volume(drive);
    const auto name = dosname::parse(host_name, false);
    const auto entry = v->stat(join(host_dir, host_name, '/'));
    // A name DOS made fits 8.3 and is no other entry's: the others keep theirs. Anything else
    // is read from the host again.
    if (!name || dosname::text(*name) != host_name || !entry.ok() || l->entries.contains(*name)) {
        forget(drive, host_dir);
        return;
    }
    l->entries.emplace(*name, dos_entry(*name, entry.value));
    l->token = v->change_token(host_dir);
}

void Drives::removed(int drive, const std::string& host_dir, const dosname::Fcb& name) const {
    ++changes_;
    Listing* l = kept(drive, host_dir);
    if (!l) return;
    if (l->aliased) {
        forget(drive, host_dir);
        return;
    }
    l->entries.erase(name);
    l->touched.erase(name);
    l->token = volume(drive)->change_token(host_dir);
}

void Drives::touched(int drive, const std::string& host_dir, const dosname::Fcb& name) const {
    ++changes_;
    const auto it = std::find_if(cache_.begin(), cache_.end(),
                                 [&](const Listing& l) { return l.drive == drive && l.dir == host_dir; });
    if (it != cache_.end()) it->touched.insert(name);
}

// A directory's entries as DOS names them, sorted, read from the host again only when the host's
// directory changed or DOS forgot it.
const Drives::Entries& Drives::entries_of(int drive, const std::string& host_dir) const {
    static const Entries kNone;
    Volume* v = volume(drive);
    if (!v) return kNone;
    const auto token = v->change_token(host_dir);
    if (Listing* l = kept(drive, host_dir)) {
        if (token && l->token == token) {
            bool gone = false;
            for (const auto& name : l->touched) {
                const auto at = l->entries.find(name);
                if (at == l->entries.end()) continue;
                const auto now = v->stat(join(host_dir, at->second.host, '/'));
                if (!now.ok()) {
                    gone = true;
                    break;
                }
                at->second = dos_entry(name, now.value);
            }
            l->touched.clear();
            if (!gone) return l->entries;
        }
        cache_.pop_back();
        if (token) ++changes_;  // the host changed the directory
    }
    const auto listed = v->list(host_dir);
    if (!listed.ok()) return kNone;
    std::vector<std::string> names;
    names.reserve(listed.value.size());
    for (const auto& e : listed.value) names.push_back(e.name);
    const auto short_names = dosname::short_names(names);
    Listing fresh{drive, host_dir, token, {}, false, {}};
    for (std::size_t i = 0; i < names.size(); ++i) {
        fresh.entries.emplace(short_names[i], dos_entry(short_names[i], listed.value[i]));
        std::string upper = names[i];
        for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (dosname::text(short_names[i]) != upper) fresh.aliased = true;
    }
    // The least recently used go first: at most so many listings, and so many entries in all.
    std::size_t kept_entries = fresh.entries.size();
    for (const auto& l : cache_) kept_entries += l.entries.size();
    while (!cache_.empty() && (cache_.size() >= kListingsKept || kept_entries > kEntriesKept)) {
        kept_entries -= cache_.front().entries.size();
        cache_.erase(cache_.begin());
    }
    cache_.push_back(std::move(fresh));
    return cache_.back().entries;
}

std::vector<DosEntry> Drives::dot_entries(int drive, const std::string& host_dir) const {
    if (host_dir.empty() || !volume(drive)) return {};  // the root has none
    const auto self = volume(drive)->stat(host_dir);
    const DosStamp stamp = self.ok() ? self.value.stamp : DosStamp{};
    return {DosEntry{dots(1), ".", attr::kDirectory, 0, stamp}, DosEntry{dots(2), "..", attr::kDirectory, 0, stamp}};
}

std::optional<std::string> Drives::dos_path_of(int drive, const std::string& host_relative) const {
    if (!exists(drive)) return std::nullopt;
    std::string host_dir, dos = std::string(1, static_cast<char>('A' + drive)) + ":";
    for (std::size_t at = 0; at < host_relative.size();) {
        const auto end = std::min(host_relative.find('/', at), host_relative.size());
        const std::string part = host_relative.substr(at, end - at);
        const auto& entries = entries_of(drive, host_dir);
        const auto it =
            std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.second.host == part; });
        if (it == entries.end()) return std::nullopt;
        dos += '\\';
        dos += dosname::text(it->first);
        host_dir = join(host_dir, part, '/');
        at = end + 1;
    }
    return dos;
}

}  // namespace pc
