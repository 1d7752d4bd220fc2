#include "batch.h"

#include "cli.h"
#include "lyrics.h"
#include "messages.h"
#include "safefile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <direct.h>
#else
#include <unistd.h>
#endif
#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// The temporary files of the conversions running at once must fit the
// table that the signal handler empties (two each).
const int maxjobs = 128;

std::string lower(std::string s)
{
    for (char &c : s)
        c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The length of a karaoke or MIDI extension ending name, any case; 0 for
// none.
size_t extension(const std::string &name)
{
    const std::string l = lower(name);
    for (const char *ext : {".kar", ".mid", ".midi"}) {
        const size_t n = strlen(ext);
        if (l.size() > n && l.compare(l.size() - n, n, ext) == 0)
            return n;
    }
    return 0;
}

// The characters that end a folder's name in a path: on Linux and macOS a
// backslash is part of a name.
#ifdef _WIN32
const char separators[] = "/\\";
#else
const char separators[] = "/";
#endif

std::string basename(const std::string &path)
{
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    const size_t at = path.find_last_of(separators, end - 1);
    return path.substr(at == std::string::npos ? 0 : at + 1, end - (at == std::string::npos ? 0 : at + 1));
}

// NAME.mid for an input named NAME.kar, NAME.mid or NAME.midi (or NAME).
std::string outputname(const std::string &name)
{
    return name.substr(0, name.size() - extension(name)) + ".mid";
}

std::string join(const std::string &dir, const std::string &name)
{
    if (dir.empty())
        return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The folder an output is written in.
std::string folderof(const std::string &path)
{
    return path.substr(0, path.find_last_of('/'));
}

// Output names that one file system takes for one file.
std::string outputkey(const std::string &path)
{
#if defined(_WIN32) || defined(__APPLE__)
    return lower(path);
#else
    return path;
#endif
}

bool isfolder(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

bool islink(const std::string &path)
{
#ifdef _WIN32
    (void)path;
    return false;
#else
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
#endif
}

// An input found: its path, its path below the folder named, and its
// identity where the walk's look at it gave it (empty: asked later).
struct Found {
    std::string path, below, id;
};

struct Walk {
    std::string skip; // the output folder's identity: never read as input
    std::vector<Found> found;
    std::vector<std::string> unreadable;
};

// The identity of an input from the walk's status of it, where that is its
// identity (device and inode number); empty on Windows, which asks the file.
std::string walkidentity(const struct stat &st)
{
#ifdef _WIN32
    (void)st;
    return std::string();
#else
    return safefile::identity(st);
#endif
}

// Every karaoke or MIDI file below folder, in name order; folders reached
// through a symbolic link are not entered (they could lead back up).
void walk(const std::string &folder, const std::string &below, Walk &w)
{
    DIR *d = opendir(folder.c_str());
    if (!d) {
        w.unreadable.push_back(cli::shownname(folder) + ": " + strerror(errno));
        return;
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string path = join(folder, name);
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            continue;
        if ((st.st_mode & S_IFMT) == S_IFDIR) {
            const std::string id = walkidentity(st);
            if (!islink(path) && (w.skip.empty() || (id.empty() ? safefile::identity(path) : id) != w.skip))
                walk(path, below + name + "/", w);
        } else if ((st.st_mode & S_IFMT) == S_IFREG && extension(name) > 0) {
            w.found.push_back({path, below + name, walkidentity(st)});
        }
    }
}

bool makefolders(const std::string &path)
{
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && !strchr(separators, path[at]))
            continue;
        const std::string prefix = path.substr(0, at);
#ifdef _WIN32
        const int made = _mkdir(prefix.c_str());
#else
        const int made = mkdir(prefix.c_str(), 0777);
#endif
        const int err = errno;
        if (made != 0 && err != EEXIST && !isfolder(prefix)) {
            errno = err; // the reason of the mkdir, not of the look after it
            return false;
        }
    }
    if (!isfolder(path)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// True when new files can be made in folder; errno tells why not.
bool writable(const std::string &folder)
{
#ifdef _WIN32
    (void)folder;
    return true; // a new file that cannot be made there says why itself
#else
    return access(folder.c_str(), W_OK | X_OK) == 0;
#endif
}

// What became of one input.
struct Result {
    int code = 1;
    cli::Capture messages;
    bool done = false;
};

// What the report tells of an input's words, counted as they are read:
// no song is kept.
class WordsCount : public SongSink {
public:
    void info(const SongInfo &info) override
    {
        title = info.title;
        artist = info.artist;
    }
    void beginline(bool /*paragraph*/) override { ++lines; }
    bool lists() const override { return false; }
    std::string title, artist;
    size_t lines = 0;
};

const char *status(const Result &r)
{
    return r.code != 0 ? "failed" : r.messages.warnings > 0 ? "warnings" : "converted";
}

// The progress line over the files, on standard error.
void showprogress(size_t done, size_t total)
{
    fflush(stdout);
    fprintf(stderr, "%zu/%zu files     \r", done, total);
}

void clearprogress()
{
    fprintf(stderr, "%*s\r", 40, "");
}

// The error of an input whose words could not be counted for want of
// memory, with its name as the batch shows a file's messages.
void nomemoryfor(const std::string &input)
{
    cli::Capture said;
    cli::capture(&said);
    cli::consoleerror(message::row(message::outofmemory).text);
    cli::capture(nullptr);
    cli::printcaptured(said, input);
}

// The report; counted false when an input's words could not be counted.
bool writereport(const char *name, const std::vector<BatchFile> &files, const std::vector<Result> &results,
                 bool &counted)
{
    counted = true;
    safefile::Output output(name);
    if (output.error()) {
        output.report();
        return false;
    }
    FILE *fp = output.takefile();
    if (!fp)
        fp = fopen(output.writename(), "wb");
    if (!fp) {
        cli::openerror(name, errno);
        return false;
    }
    std::string text = "input,output,status,title,artist,lyric lines,first message\r\n";
    for (size_t k = 0; k < files.size(); ++k) {
        WordsCount words;
        int32_t pos = 0;
        // Without the memory to count them, no count: the row says why.
        const bool nomemory = !readsong(files[k].in.c_str(), "", words, [](bool, const char *) {}, &pos) && pos < 0;
        if (nomemory) {
            nomemoryfor(files[k].in);
            counted = false;
        }
        text += csvfield(files[k].in) + "," + csvfield(results[k].code == 0 ? files[k].out : "") + "," +
                (nomemory ? "failed" : status(results[k])) + "," + csvfield(words.title) + "," +
                csvfield(words.artist) + "," + (nomemory ? std::string() : std::to_string(words.lines)) + "," +
                csvfield(nomemory && results[k].code == 0 ? "out of memory" : results[k].messages.first) + "\r\n";
    }
    const bool written = fwrite(text.data(), 1, text.size(), fp) == text.size();
    if (fclose(fp) != 0 || !written) {
        cli::errorline(name, "write error (maybe disk full)");
        return false;
    }
    return output.commit();
}

// True when path lies in folder or below it, by identity: "./out/r.csv",
// "out/sub/../r.csv" and a link to out all lie in out.
bool inside(const std::string &path, const std::string &folder)
{
    const std::string target = safefile::identity(folder);
    const size_t at = path.find_last_of(separators);
    std::string up = at == std::string::npos ? std::string(".") : path.substr(0, at + 1);
    for (int depth = 0; !target.empty() && depth < 256; ++depth) {
        const std::string id = safefile::identity(up);
        if (id.empty())
            return false;
        if (id == target)
            return true;
        const std::string parent = up + (up.back() == '/' ? "" : "/") + "..";
        if (safefile::identity(parent) == id)
            return false; // the root
        up = parent;
    }
    return false;
}

// The report may be none of the files of the batch: refused with the
// reason printed when it is a folder, an input, or lies in DIR among the
// outputs.
bool reportallowed(const char *report, const std::string &dir, const std::vector<BatchFile> &files)
{
    const std::string shown = cli::shownname(report);
    if (isfolder(report)) {
        cli::errorline("lirotex", message::format(message::row(message::reportisfolder).text, shown.c_str()));
        return false;
    }
    const std::string id = safefile::identity(report);
    for (const BatchFile &f : files) {
        if (!id.empty() && safefile::identity(f.in) == id) {
            cli::errorline("lirotex", message::format(message::row(message::reportisinput).text, shown.c_str(),
                                                      cli::shownname(f.in).c_str()));
            return false;
        }
    }
    if (inside(report, dir)) {
        cli::errorline("lirotex", message::format(message::row(message::reportinoutputs).text, shown.c_str(),
                                                  cli::shownname(dir).c_str()));
        return false;
    }
    return true;
}

// Every folder of the outputs, once each, made and writable; false with
// the folder and the reason printed.
bool makeoutputfolders(const std::string &dir, const std::vector<BatchFile> &files)
{
    std::set<std::string> folders{dir};
    for (const BatchFile &f : files)
        folders.insert(folderof(f.out));
    for (const std::string &folder : folders) {
        if (!makefolders(folder) || !writable(folder)) {
            const int err = errno;
            cli::errorline("lirotex", message::format(message::row(message::folderunwritable).text,
                                                      cli::shownname(folder).c_str(), strerror(err)));
            return false;
        }
    }
    return true;
}

// The order the files are converted in: conversions at once work in
// different folders where they can, as the files of one folder are created
// and renamed one after the other.
std::vector<size_t> folderorder(const std::vector<BatchFile> &files)
{
    std::vector<size_t> order;
    std::map<std::string, std::vector<size_t>> byfolder;
    for (size_t k = 0; k < files.size(); ++k)
        byfolder[folderof(files[k].out)].push_back(k);
    for (size_t round = 0; order.size() < files.size(); ++round)
        for (const auto &f : byfolder)
            if (round < f.second.size())
                order.push_back(f.second[round]);
    return order;
}

// The processors this process may run on (taskset, a container's set of
// processors), and where each conversion thread starts: on one of its own
// among them. Left to itself the scheduler may keep two new threads on one
// processor for long (measured on 2 processors: 1.0 to 1.7 of them busy,
// 1.95 with each thread placed). A thread placed is free to move again.
class Processors {
public:
    Processors()
    {
#ifdef __linux__
        known_ = sched_getaffinity(0, sizeof set_, &set_) == 0 && CPU_COUNT(&set_) > 0;
#endif
    }
    // More conversions at once than these only take turns.
    size_t count() const
    {
#ifdef __linux__
        if (known_)
            return size_t(CPU_COUNT(&set_));
#endif
        return std::max(1u, std::thread::hardware_concurrency());
    }
    // The calling thread, conversion k, moved to the k-th processor (in
    // turn), then allowed every one again.
    void place(size_t k) const
    {
#ifdef __linux__
        if (!known_)
            return;
        size_t skip = k % count();
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (!CPU_ISSET(c, &set_) || skip-- > 0)
                continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(c, &one);
            if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0)
                pthread_setaffinity_np(pthread_self(), sizeof set_, &set_);
            return;
        }
#else
        (void)k;
#endif
    }

private:
#ifdef __linux__
    cpu_set_t set_;
#endif
    bool known_ = false;
};

// The memory a conversion frees stays with the process for the next one
// (up to a few conversions' worth): handed back to the system after each
// file, it would be faulted in and cleared again for the next.
void keepfreedmemory()
{
#ifdef __GLIBC__
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
}

} // namespace

std::string csvfield(const std::string &text)
{
    // A cell that a spreadsheet would take for a formula is kept text.
    const std::string s = !text.empty() && strchr("=+-@\t\r", text[0]) ? "'" + text : text;
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"')
            q += '"';
        q += c;
    }
    return q + "\"";
}

bool planbatch(const std::vector<const char *> &names, const std::string &dir, std::vector<BatchFile> &files)
{
    Walk w;
    w.skip = safefile::identity(dir);
    std::vector<BatchFile> all;
    std::map<std::string, std::string> seen; // inputs already planned, by identity
    for (const char *name : names) {
        const std::string arg = name;
        w.found.clear();
        if (isfolder(arg)) {
            walk(arg, "", w);
        } else {
            w.found.push_back({arg, basename(arg), std::string()});
        }
        for (const Found &f : w.found) {
            const std::string id = f.id.empty() ? safefile::identity(f.path) : f.id;
            const auto first = id.empty() ? seen.end() : seen.find(id);
            if (first != seen.end()) {
                if (first->second != f.path)
                    cli::errorline("lirotex", message::format(message::row(message::othername).text,
                                                              cli::shownname(f.path).c_str(),
                                                              cli::shownname(first->second).c_str()));
                continue; // named twice
            }
            if (!id.empty())
                seen.emplace(id, f.path);
            all.push_back({f.path, join(dir, outputname(f.below))});
        }
    }
    if (all.empty()) {
        cli::errorline("lirotex", message::row(message::nosongs).text);
        return false;
    }
    for (const std::string &u : w.unreadable)
        cli::errorline("lirotex", u);
    if (!w.unreadable.empty())
        return false;

    std::map<std::string, size_t> outputs;
    bool ok = true;
    for (size_t k = 0; k < all.size(); ++k) {
        const auto placed = outputs.emplace(outputkey(all[k].out), k);
        if (!placed.second) {
            cli::errorline("lirotex", cli::shownname(all[placed.first->second].in) + " and " +
                                          cli::shownname(all[k].in) + " would both be written to " +
                                          cli::shownname(all[k].out));
            ok = false;
        }
    }
    // Without an output folder there is no output yet: nothing to ask.
    for (const BatchFile &f : all) {
        if (w.skip.empty())
            break;
        const std::string id = safefile::identity(f.out);
        if (!id.empty() && seen.count(id)) {
            cli::errorline("lirotex", cli::shownname(f.out) + " is an input and cannot be an output");
            ok = false;
        }
    }
    files = std::move(all);
    return ok;
}

namespace {
// The files converted, with warnings and failed.
struct Tally {
    size_t converted = 0, warned = 0, failed = 0;
};

// Each file's messages together, in the order of the files, as each
// conversion is done (results[k].done, under lock, finished told).
class Printer {
public:
    Printer(const std::vector<BatchFile> &files, const std::vector<Result> &results, std::mutex &lock,
            std::condition_variable &finished)
        : files_(files), results_(results), lock_(lock), finished_(finished), progress_(cli::progressshown())
    {
    }
    // The files done from the next one to print on; with wait, every file,
    // each waited for.
    void print(bool wait)
    {
        for (; next_ < files_.size(); ++next_) {
            std::unique_lock<std::mutex> hold(lock_);
            if (wait)
                finished_.wait(hold, [&] { return results_[next_].done; });
            else if (!results_[next_].done)
                return;
            hold.unlock();
            show(results_[next_]);
        }
    }
    bool progress() const { return progress_; }
    const Tally &tally() const { return tally_; }

private:
    void show(const Result &r)
    {
        if (!r.messages.lines.empty()) {
            if (progress_)
                clearprogress();
            cli::printcaptured(r.messages, files_[next_].in);
        }
        if (r.code != 0)
            ++tally_.failed;
        else if (++tally_.converted, r.messages.warnings > 0)
            ++tally_.warned;
        if (progress_)
            showprogress(next_ + 1, files_.size());
    }
    const std::vector<BatchFile> &files_;
    const std::vector<Result> &results_;
    std::mutex &lock_;
    std::condition_variable &finished_;
    const bool progress_;
    size_t next_ = 0;
    Tally tally_;
};
} // namespace

int convertbatch(const std::vector<const char *> &names, const BatchOptions &options)
{
    if (std::find_if(names.begin(), names.end(), [](const char *n) { return strcmp(n, "-") == 0; }) != names.end()) {
        cli::errorline("lirotex", "standard input cannot be converted with -d");
        return 1;
    }
    std::vector<BatchFile> files;
    if (!planbatch(names, options.dir, files)) {
        cli::errorline("lirotex", "nothing was converted");
        return 1;
    }
    // The report is checked once the output folder exists, so that its
    // identity answers.
    if (!makeoutputfolders(options.dir, files) ||
        (options.report && !reportallowed(options.report, options.dir, files))) {
        cli::errorline("lirotex", "nothing was converted");
        return 1;
    }

    const Processors processors;
    size_t jobs = options.jobs > 0 ? size_t(options.jobs) : processors.count();
    keepfreedmemory();
    jobs = std::min({jobs, size_t(maxjobs), std::max<size_t>(files.size(), 1)});
    const std::vector<size_t> order = folderorder(files);
    std::vector<Result> results(files.size());
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::condition_variable finished;
    // One conversion, the next file's; false when every file is taken.
    auto convertnext = [&] {
        const size_t i = next.fetch_add(1);
        if (i >= files.size())
            return false;
        const size_t k = order[i];
        Result r;
        cli::capture(&r.messages);
        r.code = convertfile(files[k].in.c_str(), files[k].out.c_str(), options.settings);
        cli::capture(nullptr);
        r.done = true;
        std::lock_guard<std::mutex> hold(lock);
        results[k] = std::move(r);
        finished.notify_one();
        return true;
    };
    // This thread converts too, printing what is done between its files:
    // jobs conversions at once, and no thread that only waits to print.
    std::vector<std::thread> threads;
    try {
        threads.reserve(jobs - 1);
        for (size_t t = 1; t < jobs; ++t)
            threads.emplace_back([&, t] {
                processors.place(t);
                while (convertnext()) {
                }
            });
    } catch (const std::exception &) {
        // No room for another thread (its stack): those started and this
        // one convert every file.
    }
    processors.place(0);
    Printer printer(files, results, lock, finished);
    while (convertnext())
        printer.print(false);
    printer.print(true);
    for (std::thread &t : threads)
        t.join();
    if (printer.progress())
        clearprogress();
    const Tally &tally = printer.tally();
    const size_t failed = tally.failed;
    printf("%zu converted, %zu with warnings, %zu failed\n", tally.converted, tally.warned, failed);
    fflush(stdout);
    bool reported = true, counted = true;
    if (options.report)
        reported = writereport(options.report, files, results, counted);
    return failed > 0 || !reported || !counted ? 1 : 0;
}
