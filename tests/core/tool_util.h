// Running real programs from the native tests: temporary directories,
// files, and shell commands with their status and output.
#pragma once
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/core/test_util.h"

namespace coretest {

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline void WriteFile(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    ASSERT_TRUE(f.good()) << path;
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string Str(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

struct RunResult {
    int status = -1;  // exit status, or -1 when not exited normally
    Bytes out;
    std::string err;
};

// A directory of its own under TMPDIR, removed at the end.
class TempDir {
public:
    TempDir() {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/zidav-core-XXXXXX";
        char* p = mkdtemp(&tmpl[0]);
        if (p != nullptr)
            dir = p;
    }
    ~TempDir() {
        if (!dir.empty())
            std::system(("rm -rf " + Quote(dir)).c_str());
    }
    std::string operator/(const std::string& name) const { return dir + "/" + name; }
    const std::string& path() const { return dir; }

    // Runs a shell command in this directory; stdout and stderr are captured.
    RunResult Sh(const std::string& cmd) const {
        RunResult r;
        const std::string full = "cd " + Quote(dir) + " && { " + cmd + " ; } >" +
                                 Quote(dir + "/.out") + " 2>" + Quote(dir + "/.err");
        const int s = std::system(full.c_str());
        r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        r.out = ReadFile(dir + "/.out");
        r.err = Str(ReadFile(dir + "/.err"));
        return r;
    }

private:
    std::string dir;
};

// True when the program is on PATH; the tests require the set-up's tools.
inline bool Have(const std::string& prog) {
    return std::system(("command -v " + prog + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace coretest
