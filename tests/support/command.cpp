#include "support/command.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace pc::test {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

pid_t start_command(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err, const fs::path& cwd,
                    const fs::path& input) {
    std::vector<std::string> args = argv;
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = err == out ? o : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || o < 0 || e < 0) _exit(126);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> list;
        for (auto& a : args) list.push_back(a.data());
        list.push_back(nullptr);
        execv(list[0], list.data());
        _exit(127);
    }
    return pid;
}

CommandResult run_command(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& input) {
    const fs::path dir = fs::temp_directory_path() / ("command-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path out = dir / "out", err = dir / "err";
    const pid_t pid = start_command(argv, out, err, cwd, input);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    CommandResult r{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, slurp(out), slurp(err)};
    fs::remove_all(dir);
    return r;
}

}  // namespace pc::test
