// The web front end as the page's script sees it: WebRun as a JavaScript class (embind).
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <string>
#include <vector>

#include "web/web_run.hpp"

namespace {

// The program arrives from the page as a Uint8Array; text (the map, a scenario) as strings.
pc::web::WebRun* open_run(const std::string& name, const emscripten::val& program, const std::string& map,
                          const std::string& scenario) {
    const auto bytes = emscripten::convertJSArrayToNumberVector<std::uint8_t>(program);
    return new pc::web::WebRun(name, bytes, map, scenario);
}

// Why a run cannot be opened, or "" when it can: the page asks first, since a C++ exception
// reaches JavaScript without its message.
std::string open_error(const std::string& name, const emscripten::val& program, const std::string& map,
                       const std::string& scenario) {
    try {
        delete open_run(name, program, map, scenario);
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

EMSCRIPTEN_BINDINGS(dosrun_web) {
    using pc::web::WebRun;
    emscripten::function("openError", &open_error);
    emscripten::function("cp437Characters", &pc::web::cp437_characters);
    emscripten::class_<WebRun>("WebRun")
        .constructor(&open_run, emscripten::allow_raw_pointers())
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
        .function("recording", &WebRun::recording)
        .function("recordingName", &WebRun::recording_name);
}
