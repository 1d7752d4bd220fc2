#include "safefile.h"

#include "cli.h"
#include "messages.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace safefile {

namespace {

// The temporary files alive in this process, for the signal handler: a
// fixed table, since a handler may neither allocate nor lock.
const int maxslots = 512;
const size_t maxpath = 4096;
char slotpath[maxslots][maxpath];
std::atomic<int> slotstate[maxslots]; // 0 free, 1 being filled, 2 in use

int claim(const std::string &path)
{
    if (path.size() >= maxpath)
        return -1;
    for (int k = 0; k < maxslots; ++k) {
        int expected = 0;
        if (slotstate[k].compare_exchange_strong(expected, 1)) {
            memcpy(slotpath[k], path.c_str(), path.size() + 1);
            slotstate[k].store(2);
            return k;
        }
    }
    return -1;
}

void release(int slot)
{
    if (slot >= 0)
        slotstate[slot].store(0);
}

void removeall()
{
    for (int k = 0; k < maxslots; ++k)
        if (slotstate[k].load() == 2)
            remove(slotpath[k]);
}

// While an earlier file is being overwritten by a copy, a signal waits for
// the copy's end: the file is then whole, old or new.
std::atomic<int> copying{0};
std::atomic<int> pendingsignal{0};

#ifdef _WIN32
void endbysignal(int)
{
    // The files are open in the converting threads; closing every stream
    // first lets them be deleted. The process ends here.
    _fcloseall();
    removeall();
    ExitProcess(130);
}

BOOL WINAPI onconsole(DWORD)
{
    if (copying.load() > 0) {
        pendingsignal.store(1);
        return TRUE; // the copying thread ends the process when it is done
    }
    endbysignal(1);
    return TRUE;
}
#else
void endbysignal(int sig)
{
    removeall();
    signal(sig, SIG_DFL);
    raise(sig);
}

extern "C" void onsignal(int sig)
{
    if (copying.load() > 0) {
        pendingsignal.store(sig);
        return;
    }
    endbysignal(sig);
}
#endif

// Holds the signals off for as long as it lives, then ends the process by
// one that came meanwhile.
struct HoldSignals {
    HoldSignals() { copying.fetch_add(1); }
    ~HoldSignals()
    {
        if (copying.fetch_sub(1) == 1)
            if (const int sig = pendingsignal.exchange(0))
                endbysignal(sig);
    }
    HoldSignals(const HoldSignals &) = delete;
    HoldSignals &operator=(const HoldSignals &) = delete;
};

bool startswith(const std::string &s, const char *prefix)
{
    return s.compare(0, strlen(prefix), prefix) == 0;
}

size_t lastseparator(const std::string &path)
{
#ifdef _WIN32
    return path.find_last_of("/\\:");
#else
    return path.rfind('/');
#endif
}

std::string directoryof(const std::string &path)
{
    const size_t at = lastseparator(path);
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

std::string tempdirectory()
{
#ifdef _WIN32
    char buf[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof buf, buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
#else
    const char *env = getenv("TMPDIR");
    std::string dir = env && *env ? env : "/tmp";
    if (dir.back() != '/')
        dir += '/';
    return dir;
#endif
}

// The variable that names the temporary folder, for the messages.
const char *tempvariable()
{
#ifdef _WIN32
    return "TMP";
#else
    return "TMPDIR";
#endif
}

uint32_t processid()
{
#ifdef _WIN32
    static const uint32_t id = uint32_t(GetCurrentProcessId());
#else
    static const uint32_t id = uint32_t(getpid());
#endif
    return id;
}

const char tempprefix[] = ".lirotex-";

#ifndef _WIN32
// The process id in a temporary file's name ".lirotex-PID-XXXXXXXX", or 0
// when the name is not one of ours.
unsigned long tempowner(const char *name)
{
    const size_t n = sizeof tempprefix - 1;
    if (strncmp(name, tempprefix, n) != 0)
        return 0;
    char *end = nullptr;
    const unsigned long pid = strtoul(name + n, &end, 10);
    if (end == name + n || *end != '-' || strlen(end + 1) != 8 || strspn(end + 1, "0123456789ABCDEF") != 8)
        return 0;
    return pid;
}

// Removes the temporary files in dir that a process of this user left when
// it was killed (SIGKILL, a crash): those whose process is gone. Each
// folder is looked through once per run.
void removestale(const std::string &dir)
{
    static std::mutex lock;
    static std::set<std::string> seen;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!seen.insert(dir).second)
            return;
    }
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        const unsigned long pid = tempowner(e->d_name);
        if (pid == 0 || pid == processid() || pid > static_cast<unsigned long>(INT32_MAX))
            continue;
        const std::string path = dir + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
            continue;
        if (kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            unlink(path.c_str());
    }
    closedir(d);
}
#else
void removestale(const std::string &) {}
#endif

// A new, empty file "DIR.lirotex-PID-XXXXXXXX" made here alone (never an
// existing one), with the permissions a new file gets; "" with errno set
// when none can be made there. The name is short whatever the output's.
// With keep, the file stays open for writing there (null when it could not
// be kept open; not on Windows, where an open file cannot be removed).
std::string maketemp(const std::string &dir, int &slot, FILE **keep = nullptr)
{
    static std::atomic<uint32_t> counter{0};
    removestale(dir);
    const uint64_t seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint32_t r = uint32_t(seed ^ (seed >> 32)) * 2654435761u + counter.fetch_add(1) * 40503u;
        char tail[48];
        snprintf(tail, sizeof tail, "%s%lu-%08X", tempprefix, static_cast<unsigned long>(processid()), unsigned(r));
        const std::string name = dir + tail;
#ifdef _WIN32
        const int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
        if (fd >= 0) {
            slot = claim(name);
#ifdef _WIN32
            (void)keep;
            _close(fd);
#else
            if (keep && (*keep = fdopen(fd, "wb")) != nullptr)
                return name;
            close(fd);
#endif
            return name;
        }
        if (errno != EEXIST)
            break;
    }
    if (errno == 0 || errno == EEXIST)
        errno = EEXIST;
    return std::string();
}

// The file a name stands for once its symbolic links are followed (the
// name itself where it is none).
std::string followlinks(const std::string &name)
{
    std::string path = name;
#ifndef _WIN32
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        std::string link(size_t(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = readlink(path.c_str(), &link[0], link.size());
        if (n <= 0 || size_t(n) >= link.size())
            break;
        link.resize(size_t(n));
        path = link[0] == '/' ? link : directoryof(path) + link;
    }
#endif
    return path;
}

// Copies everything from one stream to another, at most limit bytes; errno
// of the failure, EFBIG past the limit, or 0.
int copystream(FILE *from, FILE *to, uint64_t limit, uint64_t *copied = nullptr)
{
    static const size_t chunk = 1 << 16;
    std::string buf(chunk, '\0');
    uint64_t total = 0;
    for (;;) {
        const size_t n = fread(&buf[0], 1, chunk, from);
        if (n == 0)
            break;
        total += n;
        if (total > limit)
            return EFBIG;
        if (fwrite(buf.data(), 1, n, to) != n)
            return errno ? errno : EIO;
        if (copied)
            *copied = total;
    }
    if (ferror(from))
        return errno ? errno : EIO;
    if (fflush(to) != 0 || ferror(to))
        return errno ? errno : EIO;
    return 0;
}

void binarymode(FILE *fp)
{
#ifdef _WIN32
    _setmode(_fileno(fp), _O_BINARY);
#else
    (void)fp;
#endif
}

// A device or a pipe: it is written or read as a stream, never renamed
// over or measured.
bool isstreamfile(const std::string &name)
{
#ifdef _WIN32
    return _stricmp(name.c_str(), "NUL") == 0 || _stricmp(name.c_str(), "CON") == 0;
#else
    struct stat st;
    return stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
#endif
}

bool replacefile(const std::string &from, const std::string &to)
{
#ifdef _WIN32
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
#else
    return rename(from.c_str(), to.c_str()) == 0;
#endif
}

} // namespace

void removeonsignal()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(onconsole, TRUE);
#else
    // Every signal that ends a process and can be caught; one ignored when
    // the program started (nohup, a shell's trap) stays ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM}) {
        struct sigaction was;
        if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = onsignal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
#endif
}

namespace {

#ifdef _WIN32
// The identity of an open handle: volume serial number and file index.
std::string handleidentity(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetFileInformationByHandle(h, &info))
        return std::string();
    return std::to_string(info.dwVolumeSerialNumber) + ":" +
           std::to_string(uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow);
}
#endif

} // namespace

#ifndef _WIN32
std::string identity(const struct stat &st)
{
    return std::to_string(uint64_t(st.st_dev)) + ":" + std::to_string(uint64_t(st.st_ino));
}
#endif

std::string identity(const std::string &name)
{
#ifdef _WIN32
    // Opened for no access, folders too (backup semantics), so that a file
    // another program holds open can still be asked.
    HANDLE h = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::string();
    const std::string id = handleidentity(h);
    CloseHandle(h);
    return id;
#else
    struct stat st;
    return stat(name.c_str(), &st) == 0 ? identity(st) : std::string();
#endif
}

bool samefile(const std::string &a, const std::string &b)
{
    const std::string id = identity(a);
    return !id.empty() && id == identity(b);
}

bool isstdout(const std::string &name)
{
    if (name == "-")
        return true;
#ifdef _WIN32
    const std::string out = handleidentity(GetStdHandle(STD_OUTPUT_HANDLE));
#else
    struct stat st;
    const std::string out = fstat(1, &st) == 0 ? identity(st) : std::string();
#endif
    return !out.empty() && out == identity(name);
}

Output::Output(const std::string &target) : target_(target), write_(target)
{
    // Names of open descriptors (/dev/stdout, /proc/self/fd/1) and devices
    // are written as streams, whatever they lead to.
    copy_ = target == "-" || startswith(target, "/dev/") || startswith(target, "/proc/");
    struct stat st;
#ifdef _WIN32
    const bool fresh = !copy_ && stat(target.c_str(), &st) != 0 && errno == ENOENT;
#else
    const bool fresh = !copy_ && lstat(target.c_str(), &st) != 0 && errno == ENOENT;
#endif
    if (fresh) {
        final_ = target; // a new file: nothing to follow or keep
    } else if (!copy_ && isstreamfile(target)) {
        copy_ = true;
    } else if (!copy_) {
        final_ = followlinks(target);
        if (stat(final_.c_str(), &st) == 0) {
            if ((st.st_mode & S_IFMT) == S_IFDIR)
                return; // fails to open as it always did
            // A file that may not be written is not replaced either: opening
            // it fails as it always did.
            if (access(final_.c_str(), W_OK) != 0)
                return;
            keepmode_ = true;
            mode_ = unsigned(st.st_mode) & 07777u;
        }
    }
    if (!copy_) {
        write_ = maketemp(directoryof(final_), slot_, &file_);
        if (!write_.empty()) {
            temporary_ = true;
            return;
        }
        // No file can be made in the output's folder. A new output cannot be
        // created there either: the converter's attempt says why, and the
        // input is still read. An earlier one is overwritten by a copy of an
        // output written whole in the temporary folder.
        write_ = target;
        if (fresh)
            return;
        error_ = errno;
    }
    beside_ = error_;
    write_ = maketemp(tempdirectory(), slot_, &file_);
    if (write_.empty()) {
        error_ = errno;
        return;
    }
    error_ = 0;
    temporary_ = true;
    overwrite_ = !copy_;
}

FILE *Output::takefile()
{
    FILE *const fp = file_;
    file_ = nullptr;
    return fp;
}

Output::~Output()
{
    if (file_)
        fclose(file_);
    if (temporary_)
        remove(write_.c_str());
    release(slot_);
}

void Output::report() const
{
    if (!error_)
        return;
    const std::string temp = cli::shownname(tempdirectory());
    const std::string text =
        beside_ ? message::format(message::row(message::notempbeside).text, strerror(beside_), temp.c_str(),
                                  strerror(error_), tempvariable())
                : message::format(message::row(message::notemp).text, temp.c_str(), strerror(error_), tempvariable());
    cli::errorline(shown(target_).c_str(), text);
}

std::string Output::shown(const std::string &name)
{
    return name == "-" ? std::string("standard output") : cli::shownname(name);
}

// Overwrites the earlier file with the output written whole in the
// temporary folder: room for all of it is taken first where the system
// can, so that a full disk stops the copy before the file is touched, and
// signals wait for the copy's end.
int Output::copyover() const
{
    HoldSignals hold;
    FILE *from = fopen(write_.c_str(), "rb");
    if (!from)
        return errno;
    int err = 0;
#ifdef _WIN32
    FILE *to = fopen(final_.c_str(), "r+b");
    if (!to)
        err = errno;
#else
    struct stat st;
    const int fd = open(final_.c_str(), O_WRONLY | O_CLOEXEC);
    FILE *to = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!to) {
        err = errno;
        if (fd >= 0)
            close(fd);
    } else if (fstat(fileno(from), &st) == 0) {
#ifdef __linux__
        if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, st.st_size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
            err = errno;
#endif
    }
#endif
    uint64_t size = 0;
    if (!err) {
        err = copystream(from, to, UINT64_MAX, &size);
        if (!err && fflush(to) != 0)
            err = errno;
#ifndef _WIN32
        if (!err && ftruncate(fileno(to), off_t(size)) != 0)
            err = errno;
#else
        if (!err && _chsize_s(_fileno(to), static_cast<__int64>(size)) != 0)
            err = errno;
#endif
    }
    fclose(from);
    if (to && fclose(to) != 0 && !err)
        err = errno;
    return err;
}

bool Output::commit()
{
    if (!temporary_)
        return true;
    int err = 0;
    if (copy_) {
        FILE *from = fopen(write_.c_str(), "rb");
        FILE *to = target_ == "-" ? stdout : fopen(target_.c_str(), "wb");
        if (to == stdout)
            binarymode(stdout);
        if (!from || !to)
            err = errno;
        else
            err = copystream(from, to, UINT64_MAX);
        if (from)
            fclose(from);
        if (to && to != stdout && fclose(to) != 0 && err == 0)
            err = errno;
    } else if (overwrite_) {
        err = copyover();
    } else {
        if (keepmode_)
            chmod(write_.c_str(), mode_);
        if (!replacefile(write_, final_))
            err = errno;
        else
            temporary_ = false;
    }
    if (err) {
        cli::openerror(shown(target_).c_str(), err);
        return false;
    }
    return true;
}

Input::Input(const std::string &name) : read_(name)
{
    FILE *from = nullptr;
    if (name == "-") {
        from = stdin;
        binarymode(stdin);
    } else if (isstreamfile(name)) {
        from = fopen(name.c_str(), "rb");
    }
    if (!from)
        return; // read as a file, and any failure reported as it always was
    const std::string temp = maketemp(tempdirectory(), slot_);
    FILE *to = temp.empty() ? nullptr : fopen(temp.c_str(), "wb");
    if (!to) {
        error_ = errno ? errno : EACCES;
        noroom_ = true;
    } else {
        // Positions are 32-bit: a larger input is refused as a file would be.
        error_ = copystream(from, to, uint64_t(INT32_MAX));
        if (fclose(to) != 0 && error_ == 0)
            error_ = errno;
        noroom_ = error_ == ENOSPC;
    }
    if (from != stdin)
        fclose(from);
    if (!temp.empty()) {
        read_ = temp;
        temporary_ = true;
    }
}

void Input::report(const std::string &name) const
{
    if (!error_)
        return;
    const std::string shown = name == "-" ? std::string("standard input") : cli::shownname(name);
    if (noroom_)
        cli::errorline(shown.c_str(), message::format(message::row(message::notemp).text,
                                                      cli::shownname(tempdirectory()).c_str(), strerror(error_),
                                                      tempvariable()));
    else
        cli::openerror(shown.c_str(), error_);
}

Input::~Input()
{
    if (temporary_)
        remove(read_.c_str());
    release(slot_);
}

} // namespace safefile
