// The web front end as the page's script sees it: WebRun as a JavaScript class, and the page's
// drive (a MemoryVolume) as another (embind).
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "web/web_run.hpp"

namespace {

using pc::MemoryVolume;
using pc::web::WebRun;

// The program arrives from the page as a Uint8Array; text (the map, a scenario) as strings.
WebRun* open_run_on(const std::string& name, const emscripten::val& program, const std::string& map,
                    const std::string& scenario, std::shared_ptr<MemoryVolume> drive, bool visitors,
                    const std::string& chip) {
    const auto bytes = emscripten::convertJSArrayToNumberVector<std::uint8_t>(program);
    const auto model = pc::cpu::model_from_option(chip);
    if (!model) throw std::runtime_error("the chip is 8086 or 286, not " + chip);
    return new WebRun(name, bytes, map, scenario, std::move(drive),
                      visitors ? WebRun::Origin::Visitor : WebRun::Origin::BuiltIn, *model);
}

// The same on the 8086.
WebRun* open_run(const std::string& name, const emscripten::val& program, const std::string& map,
                 const std::string& scenario, std::shared_ptr<MemoryVolume> drive, bool visitors) {
    return open_run_on(name, program, map, scenario, std::move(drive), visitors, "8086");
}

// Why a run cannot be opened, or "" when it can: the page asks first, since a C++ exception
// reaches JavaScript without its message. It is tried on a copy of the drive, so that nothing
// of the try stays on the page's.
std::string open_error_on(const std::string& name, const emscripten::val& program, const std::string& map,
                          const std::string& scenario, std::shared_ptr<MemoryVolume> drive, bool visitors,
                          const std::string& chip) {
    try {
        auto copy = drive ? std::make_shared<MemoryVolume>(drive->limits()) : nullptr;
        if (copy)
            for (const auto& f : drive->files()) {
                copy->put(f.path, *drive->contents(f.path), f.stamp);
                if (f.read_only) copy->set_read_only(f.path, true);
            }
        delete open_run_on(name, program, map, scenario, copy, visitors, chip);
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string open_error(const std::string& name, const emscripten::val& program, const std::string& map,
                       const std::string& scenario, std::shared_ptr<MemoryVolume> drive, bool visitors) {
    return open_error_on(name, program, map, scenario, std::move(drive), visitors, "8086");
}

std::shared_ptr<MemoryVolume> make_drive(double bytes, int entries) {
    return std::make_shared<MemoryVolume>(
        MemoryVolume::Limits{static_cast<std::uint64_t>(bytes), static_cast<std::size_t>(entries)});
}

// A file from the page: "" when it is on the drive, else why not. `date` and `time` are its
// stamp as DOS packs them (0: none).
std::string drive_put(MemoryVolume& drive, const std::string& path, const emscripten::val& bytes, int date, int time) {
    const auto data = emscripten::convertJSArrayToNumberVector<std::uint8_t>(bytes);
    switch (drive.put(path, data, {static_cast<std::uint16_t>(date), static_cast<std::uint16_t>(time)})) {
        case pc::VolumeError::None: return {};
        case pc::VolumeError::NoSpace: return "the drive has no room for it";
        default: return "the drive cannot take a file of that name";
    }
}

bool drive_remove(MemoryVolume& drive, const std::string& path) { return drive.remove(path) == pc::VolumeError::None; }

// A file's bytes as a Uint8Array of its own (null when there is no such file).
emscripten::val drive_contents(const MemoryVolume& drive, const std::string& path) {
    const auto bytes = drive.contents(path);
    if (!bytes) return emscripten::val::null();
    return emscripten::val::global("Uint8Array")
        .new_(emscripten::typed_memory_view(bytes->size(), bytes->data()))
        .call<emscripten::val>("slice");
}

// [{path, size, readOnly}, ...] in the order of their paths.
emscripten::val drive_files(const MemoryVolume& drive) {
    auto list = emscripten::val::array();
    for (const auto& f : drive.files()) {
        auto file = emscripten::val::object();
        file.set("path", f.path);
        file.set("size", static_cast<double>(f.size));
        file.set("readOnly", f.read_only);
        list.call<void>("push", file);
    }
    return list;
}

double drive_used(const MemoryVolume& drive) { return static_cast<double>(drive.used_bytes()); }
double drive_limit(const MemoryVolume& drive) { return static_cast<double>(drive.limits().bytes); }
double drive_changes(const MemoryVolume& drive) { return static_cast<double>(drive.changes()); }

}  // namespace

EMSCRIPTEN_BINDINGS(dosrun_web) {
    emscripten::function("openError", &open_error);
    emscripten::function("openError", &open_error_on);
    emscripten::function("cp437Characters", &pc::web::cp437_characters);
    emscripten::class_<MemoryVolume>("Drive")
        .smart_ptr_constructor("Drive", &make_drive)
        .function("put", &drive_put)
        .function("remove", &drive_remove)
        .function("contents", &drive_contents)
        .function("files", &drive_files)
        .function("usedBytes", &drive_used)
        .function("limitBytes", &drive_limit)
        .function("changes", &drive_changes);
    emscripten::class_<WebRun>("WebRun")
        .constructor(&open_run, emscripten::allow_raw_pointers())
        .constructor(&open_run_on, emscripten::allow_raw_pointers())
        .function("advance", &WebRun::advance)
        .function("waiting", &WebRun::waiting)
        .function("wake", &WebRun::wake)
        .function("setPaced", &WebRun::set_paced)
        .function("runInstructions", &WebRun::run_instructions)
        .function("key", &WebRun::key)
        .function("altCode", &WebRun::alt_code)
        .function("typeText", &WebRun::type_text)
        .function("mouseCell", &WebRun::mouse_cell)
        .function("mouseButtons", &WebRun::mouse_buttons)
        .function("printer", &WebRun::printer)
        .function("leave", &WebRun::leave)
        .function("driveChanged", &WebRun::drive_changed)
        .function("screenVersion", &WebRun::screen_version)
        .function("screenChars", &WebRun::screen_chars)
        .function("screenAttrs", &WebRun::screen_attrs)
        .function("cursorRow", &WebRun::cursor_row)
        .function("cursorColumn", &WebRun::cursor_column)
        .function("cursorVisible", &WebRun::cursor_visible)
        .function("mousePointerShown", &WebRun::mouse_pointer_shown)
        .function("screenDump", &WebRun::screen_dump)
        .function("takePaper", &WebRun::take_paper)
        .function("printerState", &WebRun::printer_state)
        .function("vectorsJson", &WebRun::vectors_json)
        .function("setTracing", &WebRun::set_tracing)
        .function("traceVersion", &WebRun::trace_version)
        .function("traceTail", &WebRun::trace_tail)
        .function("over", &WebRun::over)
        .function("exitStatus", &WebRun::exit_status)
        .function("ending", &WebRun::ending)
        .function("instructions", &WebRun::instructions)
        .function("debugging", &WebRun::debugging)
        .function("pause", &WebRun::pause)
        .function("debugCommand", &WebRun::debug_command)
        .function("runTo", &WebRun::run_to)
        .function("takeDebugOutput", &WebRun::take_debug_output)
        .function("debugRegisters", &WebRun::debug_registers)
        .function("debugCode", &WebRun::debug_code)
        .function("debugStack", &WebRun::debug_stack)
        .function("debugVectors", &WebRun::debug_vectors)
        .function("debugLabel", &WebRun::debug_label)
        .function("useListing", &WebRun::use_listing)
        .function("debugSource", &WebRun::debug_source)
        .function("labels", &WebRun::labels)
        .function("recording", &WebRun::recording)
        .function("recordingName", &WebRun::recording_name);
}
