// The files of a conversion, kept safe: an output appears whole or not at
// all, an earlier file of its name stays as it was until then, and an input
// may be a pipe or standard input.
#ifndef LIROTEX_SAFEFILE_H
#define LIROTEX_SAFEFILE_H

#include <cstdio>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace safefile {

// Removes the temporary files of this process when a signal that ends it
// comes (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGUSR1,
// SIGUSR2, SIGALRM; a console's Ctrl-C on Windows), then ends it as the
// signal would have. Temporary files are named ".lirotex-PID-XXXXXXXX";
// those of a process of this user that is gone (killed by SIGKILL) are
// removed where a new one is made.
void removeonsignal();

// What tells two names of one file apart from two files: the device and
// the file number (inode) of what the name leads to, links followed; on
// Windows the volume serial number and the file index. Empty when the name
// leads to nothing that can be asked.
std::string identity(const std::string &name);
#ifndef _WIN32
// The identity a status of the file gives (stat, not lstat, for a name).
std::string identity(const struct stat &st);
#endif

// True when both names exist and are one file, by identity.
bool samefile(const std::string &a, const std::string &b);

// True when name ("-" included) is where standard output goes: "-", or the
// file standard output is, by identity.
bool isstdout(const std::string &name);

// An output file. A regular file (new, existing, or the target of a
// symbolic link) is written as a new file beside it and renamed over it
// when complete, keeping an existing file's permission bits. Where no file
// can be made beside an existing one (a folder that cannot be written, no
// free inodes), it is written whole in the temporary folder and copied over
// the earlier file. Standard output ("-"), devices and pipes get the
// finished bytes copied to them.
class Output {
public:
    explicit Output(const std::string &target);
    ~Output(); // removes the temporary file unless it was committed
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // Where nothing can be written (no new file beside the output, nor in
    // the temporary folder when one is needed): the errno, and report()
    // prints why on standard error. Nothing has been touched then.
    int error() const { return error_; }
    void report() const;
    // The name the converter writes.
    const char *writename() const { return write_.c_str(); }
    // The temporary file of writename(), still empty and open for writing,
    // handed over to the converter once (it closes it); null when the
    // converter opens writename() itself.
    FILE *takefile();
    // After a complete write: the written file becomes the target. False,
    // with one line on standard error naming the target, when that failed.
    bool commit();

private:
    static std::string shown(const std::string &name);
    int copyover() const;

    std::string target_;  // as given
    std::string final_;   // the file renamed over: the target, its links followed
    std::string write_;   // the temporary file, or the target when none could be made
    bool temporary_ = false;
    bool copy_ = false;   // copied to a device, a pipe or standard output
    bool overwrite_ = false; // written in the temporary folder, copied over the earlier file
    int error_ = 0;
    int beside_ = 0;      // why no file could be made beside the output
    bool keepmode_ = false;
    unsigned mode_ = 0;
    int slot_ = -1;
    FILE *file_ = nullptr; // the temporary file open, until taken
};

// An input file: a pipe, a device or standard input ("-") is first copied
// into a temporary file, which the reader can measure and seek in.
class Input {
public:
    explicit Input(const std::string &name);
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // The name the converter reads; 0 from error() unless the copy failed.
    const char *readname() const { return read_.c_str(); }
    int error() const { return error_; }
    // The failure on standard error, named by the input's name: no room for
    // the copy in the temporary folder, or the reason of the system.
    void report(const std::string &name) const;

private:
    std::string read_;
    bool temporary_ = false;
    bool noroom_ = false; // the temporary folder took no copy
    int error_ = 0;
    int slot_ = -1;
};

} // namespace safefile

#endif
