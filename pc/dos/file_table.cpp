#include "dos/file_table.hpp"

#include "contract/contract.hpp"

namespace pc::dos {

namespace {
constexpr std::uint8_t kCtrlZ = 0x1A;
}  // namespace

Task<std::optional<std::uint8_t>> Device::peek(Call&, OpenFile&) { co_return std::nullopt; }
Task<std::uint8_t> Device::take(Call&, OpenFile&) { co_return kCtrlZ; }
Task<void> Device::put(Call&, OpenFile&, std::uint8_t, bool) { co_return; }
Task<std::uint16_t> Device::read(Call&, OpenFile&, Buffer, std::uint16_t) { co_return 0; }  // end of file at once
Task<std::uint16_t> Device::write(Call&, OpenFile&, Buffer, std::uint16_t count) { co_return count; }  // all taken
std::uint32_t Device::seek(Call&, OpenFile&, std::uint8_t, std::int32_t) { return 0; }
Task<void> Device::flush(Call&) { co_return; }

Device& Devices::of(const OpenFile& f) const {
    Device* d = by_kind_[static_cast<std::size_t>(f.kind)];
    DOSPC_EXPECT(d != nullptr, "a kind of file-table entry has no device attached");
    return *d;
}

void FileTable::reset() {
    ++changes_;
    files_.clear();
    auto device = [](OpenFile::Kind kind, std::uint8_t mode) {
        OpenFile f(kind);
        f.mode = mode;
        return f;
    };
    files_.push_back(device(OpenFile::Kind::Aux, 2));  // read and write
    files_.push_back(device(OpenFile::Kind::Con, 2));
    files_.push_back(device(OpenFile::Kind::Prn, 1));  // write only
}

OpenFile* FileTable::open_entry(std::uint8_t index) {
    return index < files_.size() && files_[index].refs > 0 ? &files_[index] : nullptr;
}

const OpenFile* FileTable::open_entry(std::uint8_t index) const {
    return index < files_.size() && files_[index].refs > 0 ? &files_[index] : nullptr;
}

OpenFile* FileTable::of_handle(const Psp& psp, std::uint16_t handle) {
    if (handle >= Psp::kHandles || psp.segment() == 0) return nullptr;
    return open_entry(psp.handle(handle));
}

const OpenFile* FileTable::of_handle(const Psp& psp, std::uint16_t handle) const {
    if (handle >= Psp::kHandles || psp.segment() == 0) return nullptr;
    return open_entry(psp.handle(handle));
}

std::uint8_t FileTable::add(const OpenFile& f) {
    ++changes_;
    for (std::size_t i = 0; i < files_.size(); ++i)
        if (files_[i].refs == 0 && i >= 3) {
            files_[i] = f;
            return static_cast<std::uint8_t>(i);
        }
    files_.push_back(f);
    return static_cast<std::uint8_t>(files_.size() - 1);
}

std::optional<std::uint8_t> FileTable::new_entry() {
    ++changes_;
    for (std::size_t i = 3; i < files_.size(); ++i)
        if (files_[i].refs == 0) return static_cast<std::uint8_t>(i);
    if (files_.size() >= kFiles) return std::nullopt;
    files_.emplace_back();
    return static_cast<std::uint8_t>(files_.size() - 1);
}

bool FileTable::has_room() const {
    for (std::size_t i = 3; i < files_.size(); ++i)
        if (files_[i].refs == 0) return true;
    return files_.size() < kFiles;
}

std::uint16_t FileTable::install(Psp& psp, std::uint8_t index) {
    const auto h = psp.free_handle();
    DOSPC_EXPECT(h.has_value(), "a handle was installed where the process has no free one");
    psp.set_handle(*h, index);
    ++files_[index].refs;
    ++changes_;
    return *h;
}

void FileTable::close(Psp& psp, std::uint16_t handle) {
    if (handle >= Psp::kHandles) return;
    const std::uint8_t index = psp.handle(handle);
    if (index == Psp::kNoFile) return;
    psp.set_handle(handle, Psp::kNoFile);
    ++changes_;
    if (index < files_.size() && files_[index].refs > 0 && --files_[index].refs == 0)
        devices_.of(files_[index]).release(files_[index]);
}

}  // namespace pc::dos
