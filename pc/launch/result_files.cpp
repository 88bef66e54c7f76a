#include "launch/result_files.hpp"

#include "machine/interface.hpp"
#include "session/screen_text.hpp"

#include <fmt/format.h>


#include "output/printable.hpp"
#include "trace/trace.hpp"

namespace pc::frontend {

ResultFiles::ResultFiles(const Options& o, const MachineConfig& config, Messages& messages, const Continued* continued)
    : trace_limit_(o.trace_limit), messages_(messages) {
    std::vector<std::string> failures;
    auto reserve = [&](std::unique_ptr<OutputFile>& file, const std::string& path, std::uint64_t keep = 0) {
        if (path.empty()) return;
        try {
            file = OutputFile::reserve(path);
            kept_.push_back({file.get(), keep});
        } catch (const WriteFailure& e) {
            failures.emplace_back(e.what());
        }
    };
    const Continued none;
    const Continued& from = continued ? *continued : none;
    if (config.streams.output == StandardStreams::Output::Capture)
        reserve(stdout_file_, o.stdout_target, from.redirected);
    reserve(printer_, o.printer_file, from.paper);
    reserve(trace_, o.trace_file, from.trace);
    reserve(record_, o.record_file);
    reserve(screen_, o.screen_file);
    if (!o.screenshot_file.empty()) {
        reserve(screenshot_, o.screenshot_file);
        try {
            font_ = Font::load_psf(Font::default_font_path());
        } catch (const std::exception& e) {
            failures.push_back(fmt::format("cannot write {}: {}", o.screenshot_file, e.what()));
        }
    }
    reserve(report_, o.report_file);
    reserve(state_, o.save_state);
    if (!failures.empty()) {
        for (const Kept& k : kept_) k.file->give_back();
        throw WriteFailure(std::move(failures));
    }
}

ResultFiles::~ResultFiles() {
    if (!taken_)
        for (const Kept& k : kept_) k.file->give_back();
}

void ResultFiles::take() {
    taken_ = true;
    for (const Kept& k : kept_) {
        std::uint64_t keep = k.length;
        if (const auto size = k.file->size(); keep > 0 && size && *size < keep) {
            messages_.say(
                fmt::format("warning: {} does not hold the {} bytes the saved run wrote there; it gets "
                            "what this run writes from where that one ended",
                            printable(k.file->name()), keep));
            keep = 0;
        }
        k.file->take(keep);
    }
}

void ResultFiles::connect(Machine& m) {
    if (stdout_file_) m.redirected_output().attach(*stdout_file_);
    if (printer_) m.paper().attach(*printer_);
    if (trace_) {
        m.trace().set_sink(trace_.get());
        m.trace().set_limit(trace_limit_);
    }
}

void ResultFiles::pass_console_through(Machine& m) { m.console().attach(standard_output()); }

OutputFile& ResultFiles::standard_output() {
    if (!console_) console_ = OutputFile::standard_output();
    return *console_;
}

std::vector<OutputFile*> ResultFiles::files() const {
    std::vector<OutputFile*> all;
    for (const auto* f :
         {&console_, &stdout_file_, &printer_, &trace_, &record_, &screen_, &screenshot_, &report_, &state_})
        if (*f) all.push_back(f->get());
    return all;
}

void ResultFiles::flush() {
    for (OutputFile* f : {console_.get(), stdout_file_.get(), printer_.get(), trace_.get(), record_.get()})
        if (f) f->flush();
}

void ResultFiles::finish_streams(const Machine& m) {
    if (state_ && !state_done_) state_not_written("this front end does not save its runs");
    for (OutputFile* f : {console_.get(), stdout_file_.get(), printer_.get(), trace_.get(), record_.get()})
        if (f) f->close();
    if (screen_) {
        screen_->write(std::string_view(format_screen(m.screen())));
        screen_->close();
    }
    if (screenshot_) {
        try {
            screenshot_->write(screenshot_png(m.screen(), *font_));
        } catch (const std::exception& e) {
            font_failure_ = fmt::format("cannot write {}: {}", screenshot_->name(), e.what());
        }
        screenshot_->close();
    }
}

void ResultFiles::write_report(const std::string& text) {
    if (!report_) return;
    report_->write(std::string_view(text));
    report_->close();
}

void ResultFiles::write_state(const std::vector<std::uint8_t>& bytes) {
    if (!state_) return;
    state_->write(bytes);
    state_->close();
    state_done_ = true;
}

void ResultFiles::state_not_written(const std::string& reason) {
    if (state_) state_failure_ = fmt::format("cannot write {}: the run cannot be saved: {}", state_->name(), reason);
    state_done_ = true;
}

std::vector<std::string> ResultFiles::failures() const {
    std::vector<std::string> out;
    for (const OutputFile* f : files())
        if (f->failure()) out.push_back(*f->failure());
    if (font_failure_) out.push_back(*font_failure_);
    if (state_failure_) out.push_back(*state_failure_);
    return out;
}

}  // namespace pc::frontend
