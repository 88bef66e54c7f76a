#include "memdrive/memory_volume.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace pc {

namespace {

constexpr std::size_t kMostName = 255;  // a component, as most host file systems allow
constexpr std::size_t kMostPath = 1024;

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A path of names: no empty component, none that starts with a dot (".", "..", a dot file's),
// no NUL, within the lengths.
bool well_formed(const std::string& path) {
    if (path.empty() || path.size() > kMostPath) return false;
    std::size_t at = 0;
    for (;;) {
        const auto slash = path.find('/', at);
        const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (part.empty() || part.front() == '.' || part.size() > kMostName || part.find('\0') != std::string::npos)
            return false;
        if (slash == std::string::npos) return true;
        at = slash + 1;
    }
}

// A file's bytes through a handle: positions are the caller's (DOS's file table).
class MemoryFile final : public VolumeFile {
public:
    MemoryFile(std::shared_ptr<MemoryVolume::Data> data, bool writable) : data_(std::move(data)), writable_(writable) {}

    std::int64_t read(std::uint64_t offset, std::span<std::uint8_t> into) override {
        const auto& bytes = data_->bytes();
        if (offset >= bytes.size()) return 0;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), bytes.size() - offset));
        std::memcpy(into.data(), bytes.data() + offset, n);
        return static_cast<std::int64_t>(n);
    }
    std::int64_t write(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        if (!writable_) return -1;
        data_->changed();
        return static_cast<std::int64_t>(data_->write(offset, bytes));
    }
    bool resize(std::uint64_t size) override {
        if (!writable_) return false;
        data_->changed();
        return data_->resize(size);
    }
    std::uint64_t size() const override { return data_->bytes().size(); }
    bool set_stamp(DosStamp stamp) override {
        data_->stamp = stamp;
        data_->changed();
        return true;
    }

private:
    std::shared_ptr<MemoryVolume::Data> data_;
    bool writable_;
};

}  // namespace

bool MemoryVolume::Data::resize(std::uint64_t size) {
    if (size > bytes_.size() && size - bytes_.size() > budget_->limit - budget_->used) return false;
    budget_->used = budget_->used - bytes_.size() + size;
    bytes_.resize(static_cast<std::size_t>(size));  // within the limit, which fits the host's sizes
    return true;
}

std::uint64_t MemoryVolume::Data::write(std::uint64_t offset, std::span<const std::uint8_t> from) {
    const std::uint64_t room = budget_->limit - budget_->used + bytes_.size();  // the most this file can hold
    if (offset >= room) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(from.size(), room - offset);
    if (offset + n > bytes_.size()) resize(offset + n);
    std::copy_n(from.begin(), n, bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return n;
}

MemoryVolume::MemoryVolume(Limits limits) : limits_(limits), budget_(std::make_shared<Budget>()) {
    // No more than a vector can hold on this host (a 32-bit WebAssembly one included).
    budget_->limit = std::min<std::uint64_t>(limits.bytes, std::numeric_limits<std::ptrdiff_t>::max() / 2);
    limits_.bytes = budget_->limit;
    root_.directory = true;
}

VolumeEntry MemoryVolume::Node::entry(std::string name) const {
    return {std::move(name), directory, read_only, directory ? 0 : data->bytes().size(),
            directory ? stamp : data->stamp};
}

MemoryVolume::Node* MemoryVolume::find(const std::string& path) {
    if (path.empty()) return &root_;
    const auto it = nodes_.find(path);
    return it == nodes_.end() ? nullptr : &it->second;
}

const MemoryVolume::Node* MemoryVolume::find(const std::string& path) const {
    return const_cast<MemoryVolume*>(this)->find(path);
}

VolumeError MemoryVolume::can_make(const std::string& path) const {
    if (!well_formed(path)) return VolumeError::Denied;
    const Node* parent = find(parent_of(path));
    if (!parent) return VolumeError::NotFound;
    if (!parent->directory) return VolumeError::NotDirectory;
    if (nodes_.contains(path)) return VolumeError::Exists;
    if (nodes_.size() >= limits_.entries) return VolumeError::NoSpace;
    return VolumeError::None;
}

VolumeError MemoryVolume::put(const std::string& path, std::span<const std::uint8_t> bytes, DosStamp stamp) {
    if (!well_formed(path)) return VolumeError::Denied;
    // The directories on the way first, each made only when it is not there.
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        if (const Node* n = find(dir)) {
            if (!n->directory) return VolumeError::Denied;
            continue;
        }
        if (const VolumeError e = make_directory(dir); e != VolumeError::None) return e;
    }
    Node* node = find(path);
    if (node && (node->directory || node->read_only)) return VolumeError::Denied;
    if (!node) {
        if (const VolumeError e = can_make(path); e != VolumeError::None) return e;
    }
    const std::uint64_t held = node ? node->data->bytes().size() : 0;
    if (bytes.size() > budget_->limit - budget_->used + held) return VolumeError::NoSpace;
    auto data = std::make_shared<Data>(budget_);
    if (node) {
        node->data->resize(0);  // handles open on it see it emptied, then written, as on a host
        data = node->data;
    }
    data->write(0, bytes);
    if (stamp.date) data->stamp = stamp;
    Node& n = node ? *node : nodes_[path];
    n.data = std::move(data);
    changed();
    return VolumeError::None;
}

std::optional<std::vector<std::uint8_t>> MemoryVolume::contents(const std::string& path) const {
    const Node* n = find(path);
    if (!n || n->directory) return std::nullopt;
    return n->data->bytes();
}

std::vector<MemoryVolume::File> MemoryVolume::files() const {
    std::vector<File> out;
    for (const auto& [path, node] : nodes_)
        if (!node.directory) out.push_back({path, node.data->bytes().size(), node.read_only, node.data->stamp});
    return out;
}

std::uint64_t MemoryVolume::used_bytes() const { return budget_->used; }

VolumeResult<std::vector<VolumeEntry>> MemoryVolume::list(const std::string& dir) {
    const Node* d = find(dir);
    if (!d) return {{}, VolumeError::NotFound};
    if (!d->directory) return {{}, VolumeError::NotDirectory};
    const std::string prefix = dir.empty() ? std::string{} : dir + "/";
    std::vector<VolumeEntry> out;
    for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix); ++it) {
        const std::string rest = it->first.substr(prefix.size());
        if (rest.find('/') != std::string::npos) continue;
        out.push_back(it->second.entry(rest));
    }
    return {std::move(out), VolumeError::None};
}

VolumeResult<VolumeEntry> MemoryVolume::stat(const std::string& path) {
    const Node* n = find(path);
    if (!n) return {{}, VolumeError::NotFound};
    return {n->entry(path.empty() ? std::string{} : name_of(path)), VolumeError::None};
}

std::optional<std::int64_t> MemoryVolume::change_token(const std::string&) {
    return static_cast<std::int64_t>(budget_->changes);
}

VolumeResult<std::shared_ptr<VolumeFile>> MemoryVolume::open(const std::string& path, OpenMode mode) {
    Node* node = find(path);
    if (node && mode.exclusive && mode.create) return {{}, VolumeError::Exists};
    if (!node) {
        if (!mode.create) return {{}, VolumeError::NotFound};
        if (const VolumeError e = can_make(path); e != VolumeError::None) return {{}, e};
        Node& made = nodes_[path];
        made.data = std::make_shared<Data>(budget_);
        node = &made;
        changed();
    }
    if (node->directory) return {{}, VolumeError::Denied};
    const bool writes = mode.write || mode.truncate;
    if (writes && node->read_only) return {{}, VolumeError::Denied};
    if (mode.truncate) {
        node->data->resize(0);
        changed();
    }
    return {std::make_shared<MemoryFile>(node->data, writes), VolumeError::None};
}

VolumeError MemoryVolume::remove(const std::string& path) {
    const auto it = nodes_.find(path);
    if (it == nodes_.end()) return VolumeError::NotFound;
    if (it->second.directory) return VolumeError::Denied;
    nodes_.erase(it);  // an open handle keeps the bytes until it goes
    changed();
    return VolumeError::None;
}

VolumeError MemoryVolume::make_directory(const std::string& path) {
    if (const VolumeError e = can_make(path); e != VolumeError::None) return e;
    Node& made = nodes_[path];
    made.directory = true;
    changed();
    return VolumeError::None;
}

VolumeError MemoryVolume::remove_directory(const std::string& path) {
    const auto it = nodes_.find(path);
    if (it == nodes_.end()) return VolumeError::NotFound;
    if (!it->second.directory) return VolumeError::NotDirectory;
    const auto next = std::next(it);
    if (next != nodes_.end() && next->first.starts_with(path + "/")) return VolumeError::NotEmpty;
    nodes_.erase(it);
    changed();
    return VolumeError::None;
}

VolumeError MemoryVolume::rename(const std::string& from, const std::string& to) {
    const auto it = nodes_.find(from);
    if (it == nodes_.end()) return VolumeError::NotFound;
    if (from == to) return VolumeError::Exists;  // never over an existing entry
    if (to.starts_with(from + "/")) return VolumeError::Denied;  // a directory into itself
    if (nodes_.contains(to)) return VolumeError::Exists;
    if (!well_formed(to)) return VolumeError::Denied;
    const Node* parent = find(parent_of(to));
    if (!parent) return VolumeError::NotFound;
    if (!parent->directory) return VolumeError::NotDirectory;
    // The entry and, for a directory, everything under it, under the new path.
    std::vector<std::pair<std::string, Node>> moved;
    const std::string prefix = from + "/";
    moved.emplace_back(to, std::move(it->second));
    nodes_.erase(it);
    for (auto sub = nodes_.lower_bound(prefix); sub != nodes_.end() && sub->first.starts_with(prefix);) {
        moved.emplace_back(to + "/" + sub->first.substr(prefix.size()), std::move(sub->second));
        sub = nodes_.erase(sub);
    }
    for (auto& [path, node] : moved) nodes_.emplace(std::move(path), std::move(node));
    changed();
    return VolumeError::None;
}

VolumeError MemoryVolume::set_read_only(const std::string& path, bool read_only) {
    Node* n = find(path);
    if (!n || path.empty()) return VolumeError::NotFound;
    n->read_only = read_only;
    changed();
    return VolumeError::None;
}

VolumeSpace MemoryVolume::space() { return {budget_->limit, budget_->limit - budget_->used}; }

}  // namespace pc
