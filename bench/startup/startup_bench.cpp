// startup_bench RUNS NAME=COMMAND...: each command (run by execvp, its words split at spaces,
// its standard streams /dev/null) started RUNS times, the commands taking turns so that the
// machine's load falls on them alike. For each: the median wall time from fork to the end of
// wait, the median CPU time (user + system) and page faults, and the largest resident set, as
// wait4 reports them for the child; then each time as a multiple of the first command's.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Command {
    std::string name;
    std::vector<std::string> words;
    std::vector<double> wall_ms, cpu_ms, faults;
    long peak_kb = 0;
    int status = 0;
};

struct Sample {
    double wall_ms = 0, cpu_ms = 0, faults = 0;
    long peak_kb = 0;
    int status = -1;
};

double ms(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

Sample run(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    Sample s;
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return s;
    s.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    s.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
    s.faults = static_cast<double>(usage.ru_minflt + usage.ru_majflt);
    s.peak_kb = usage.ru_maxrss;
    s.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_bench RUNS NAME=COMMAND...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    std::vector<Command> commands;
    for (int i = 2; i < argc; ++i) {
        const std::string spec = argv[i];
        const auto eq = spec.find('=');
        Command c;
        c.name = spec.substr(0, eq);
        std::istringstream words(spec.substr(eq + 1));
        for (std::string w; words >> w;) c.words.push_back(w);
        commands.push_back(c);
    }
    for (auto& c : commands) run(c.words);  // warm the page cache
    for (int r = 0; r < runs; ++r)
        for (auto& c : commands) {
            const Sample s = run(c.words);
            c.wall_ms.push_back(s.wall_ms);
            c.cpu_ms.push_back(s.cpu_ms);
            c.faults.push_back(s.faults);
            c.peak_kb = std::max(c.peak_kb, s.peak_kb);
            c.status = s.status;
        }
    const double base_wall = median(commands.front().wall_ms), base_cpu = median(commands.front().cpu_ms);
    std::printf("%-12s %10s %10s %8s %10s %8s %8s\n", "", "wall ms", "cpu ms", "faults", "peak MB", "x wall", "x cpu");
    for (const auto& c : commands) {
        const double wall = median(c.wall_ms), cpu = median(c.cpu_ms);
        std::printf("%-12s %10.3f %10.3f %8.0f %10.2f %8.2f %8.2f%s\n", c.name.c_str(), wall, cpu, median(c.faults),
                    static_cast<double>(c.peak_kb) / 1024.0, wall / base_wall, base_cpu > 0 ? cpu / base_cpu : 0.0,
                    c.status == 0 ? "" : ("  (exit status " + std::to_string(c.status) + ")").c_str());
    }
    return 0;
}
