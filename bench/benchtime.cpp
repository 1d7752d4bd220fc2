// Times commands against each other on a shared, noisy machine:
//   benchtime RUNS OUT1 CMD1 [ARGS...] -- OUT2 CMD2 [ARGS...] [-- ...]
// Each command runs RUNS times with standard output sent to its OUT file
// (created or truncated; "-" for /dev/null) and standard error to
// /dev/null. The commands take turns, so a load change on the machine hits
// all of them alike. Prints one line per command: the median wall time in
// seconds, the fastest run, and the exit code of the last run.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct Job {
    std::string out;
    std::vector<char *> argv;
    std::vector<double> times;
    int code = 0;
};

double runonce(Job &job)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const char *out = job.out == "-" ? "/dev/null" : job.out.c_str();
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const int err = posix_spawnp(&pid, job.argv[0], &actions, nullptr, job.argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        fprintf(stderr, "benchtime: %s: %s\n", job.argv[0], strerror(err));
        exit(1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const auto end = std::chrono::steady_clock::now();
    job.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return std::chrono::duration<double>(end - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: benchtime RUNS OUT CMD [ARGS...] [-- OUT CMD [ARGS...]]...\n");
        return 2;
    }
    const int runs = atoi(argv[1]);
    std::vector<Job> jobs(1);
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            jobs.emplace_back();
            continue;
        }
        if (jobs.back().out.empty())
            jobs.back().out = argv[i];
        else
            jobs.back().argv.push_back(argv[i]);
    }
    for (Job &job : jobs) {
        if (job.argv.empty()) {
            fprintf(stderr, "benchtime: a command is missing\n");
            return 2;
        }
        job.argv.push_back(nullptr);
    }
    for (Job &job : jobs) // warm the page cache and the binaries
        runonce(job);
    for (int r = 0; r < runs; ++r)
        for (Job &job : jobs)
            job.times.push_back(runonce(job));
    for (Job &job : jobs) {
        std::vector<double> t = job.times;
        std::sort(t.begin(), t.end());
        const size_t n = t.size();
        const double median = n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
        printf("%.6f %.6f %d\n", median, t.front(), job.code);
    }
    return 0;
}
