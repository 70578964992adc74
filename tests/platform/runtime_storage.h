// Failing and counting the storage a loaded DLL asks of the C run time, from
// outside it: the DLL's import slots for malloc, calloc, realloc and free are
// pointed at counting stand-ins, which reach what no test seam inside the
// module can (the C++ run time, the thread library, their once-guards).
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>

namespace runtimestorage {

// Redirects the module's imports while alive and puts them back after.
class Redirection {
public:
    explicit Redirection(HMODULE module);
    Redirection(const Redirection&) = delete;
    Redirection& operator=(const Redirection&) = delete;
    ~Redirection();

    // False when the module imports the four functions from no run-time
    // library this knows (msvcrt, the UCRT's heap set, ucrtbase).
    bool ok() const { return redirected; }

private:
    struct Slot {
        const char* name;
        void* standIn;
        void** entry;
        void* original;
    };
    Slot slots[4];
    bool redirected = false;
};

// Counting starts at 0 with Arm; request failAt (0-based) fails, and with
// failLater every one after it too. failAt < 0 fails none. Any thread.
void Arm(long failAt, bool failLater);
void Disarm();
// Requests seen and failed since the last Arm, and the size of the first
// failed one (0 when none failed).
long Requests();
long Failed();
std::size_t FirstFailedSize();

// The bytes the module holds of what it took through its imports while
// redirected: what it was given less what it gave back, by the run time's own
// block sizes (a block taken before the redirection and freed during it counts
// against). Compare two readings; any thread.
long long LiveBytes();

// A fresh process per allocation point. A child is this program run with
// arguments "<childArgs> <k> <only|on>", which fails request k of the call
// it tests (and with "on" every later one) and exits with one of these
// (anything else is a fault).
// Codes no crash ends with (Wine's own end of a faulting process included).
const int kAnswered =
    0x51A0;  // the failure was answered as it should be, and the module works after it
const int kNoSuchRequest =
    0x51A1;  // the call made fewer than k + 1 requests: k is past the last point
// Runs the children for k = 0, 1, ... until one answers kNoSuchRequest, at
// most limit of them. Writes a line for each child that ends otherwise (a
// crash shows as its exit code) and returns the number of requests the call
// made, or -1 when any child failed or the limit was reached. With keepGoing
// the children after a failed one run too, so that every failing request shows.
long EveryRequest(const std::string& childArgs, bool failLater, long limit = 64,
                  bool keepGoing = false);

// The child's side: k and the mode from the last two arguments, false when
// they are not there.
bool ChildPoint(int argc, char** argv, long* failAt, bool* failLater);

// Runs call() on a thread of its own and waits for it; false when no thread
// could be made.
bool RunOnThread(void (*fn)(void*), void* context);
template <class Call>
bool OnAnotherThread(Call& call) {
    return RunOnThread([](void* p) { (*static_cast<Call*>(p))(); }, &call);
}

}  // namespace runtimestorage
