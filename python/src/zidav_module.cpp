// zidav._zidav: the streaming codecs of the core for Python, with the GIL
// released while they work. Results come back as tuples that zidav/__init__.py
// turns into values, exceptions and warnings.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/byte_block.h"
#include "core/upload_codec.h"

namespace {

using zidav::Reason;

// A held buffer of a bytes-like argument, released with its owner.
struct Buffer {
    // Means something only while held is true; data() and size() read it unchecked, so they may be
    // called only after a Get that returned true.
    Py_buffer view{};
    bool held = false;
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() {
        if (held)
            PyBuffer_Release(&view);
    }
    // On failure Python's exception is already set, so callers just return nullptr. Call it once
    // for each Buffer: a second Get would overwrite a held view without releasing it.
    bool Get(PyObject* o) {
        held = PyObject_GetBuffer(o, &view, PyBUF_SIMPLE) == 0;
        return held;
    }
    const unsigned char* data() const { return static_cast<const unsigned char*>(view.buf); }
    size_t size() const { return static_cast<size_t>(view.len); }
};

// Inputs smaller than this are decoded with the GIL held.
const size_t kKeepGil = 16 * 1024;

// Decoded bytes written straight into a bytes object while the GIL is
// released (*save, or null while it is held), so that the answer is not
// copied once more at the end. The object is sized once from a guess and
// grows by doubling, never past the limit, with the GIL taken back for that.
class BytesSink : public zidav::ByteSink {
public:
    BytesSink(PyThreadState** released, uint64_t guess, uint64_t maxOutput)
        : save(released), limit(maxOutput), first(guess) {}
    BytesSink(const BytesSink&) = delete;
    BytesSink& operator=(const BytesSink&) = delete;
    // Only with the GIL held.
    ~BytesSink() { Py_XDECREF(bytes); }

    unsigned char* Room(size_t* size) override {
        *size = capacity - length;
        return bytes != nullptr ? End() : nullptr;
    }

    bool Write(const unsigned char* data, size_t count) override {
        if (bytes != nullptr && data == End() && count <= capacity - length) {
            length += count;  // decoded in place, in Room
            return true;
        }
        if (count > capacity - length && !Grow(count))
            return false;
        if (count != 0)
            std::memcpy(PyBytes_AS_STRING(bytes) + length, data, count);
        length += count;
        return true;
    }

    // The bytes written, fitted to their length (GIL held); NULL with a
    // Python error set when that fails.
    PyObject* Take() {
        if (bytes == nullptr)
            return PyBytes_FromStringAndSize(nullptr, 0);
        if (static_cast<size_t>(PyBytes_GET_SIZE(bytes)) != length &&
            _PyBytes_Resize(&bytes, static_cast<Py_ssize_t>(length)) != 0)
            return nullptr;
        PyObject* taken = bytes;
        bytes = nullptr;
        return taken;
    }

private:
    unsigned char* End() {
        return reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(bytes)) + length;
    }

    bool Grow(size_t count) {
        if (count > static_cast<size_t>(PY_SSIZE_T_MAX) - length)
            return false;
        const size_t need = length + count;
        uint64_t want;
        if (bytes == nullptr && first >= need)
            want = first;  // the guess, exact for an honest trailer
        else
            want = std::max<uint64_t>(uint64_t{capacity} * 2, 64 * 1024);
        // Output beyond the limit is refused before it is written.
        if (want > limit)
            want = limit;
        if (want < need)
            want = need;
        if (want > static_cast<uint64_t>(PY_SSIZE_T_MAX))
            want = need;
        const Py_ssize_t size = static_cast<Py_ssize_t>(want);
        if (*save != nullptr)
            PyEval_RestoreThread(*save);
        bool grown;
        if (bytes == nullptr) {
            bytes = PyBytes_FromStringAndSize(nullptr, size);
            grown = bytes != nullptr;
        } else {
            grown = _PyBytes_Resize(&bytes, size) == 0;  // frees it on failure
        }
        if (!grown)
            PyErr_Clear();  // told as kWriteFailed, raised as MemoryError
        if (*save != nullptr)
            *save = PyEval_SaveThread();
        if (!grown) {
            length = 0;
            capacity = 0;
            return false;
        }
        capacity = static_cast<size_t>(size);
        return true;
    }

    PyThreadState** save;
    uint64_t limit;
    uint64_t first;
    PyObject* bytes = nullptr;
    size_t length = 0;
    size_t capacity = 0;
};

// Hands decoded bytes to a Python callable, zidav::kMaxHandedPiece bytes at
// most at a time (what a caller holds per call, however far one piece of
// input expands), with
// the GIL taken back for each call. An exception it raises stops the work
// and is raised again by the method that fed the decoder.
class CallSink : public zidav::ByteSink {
public:
    CallSink(PyThreadState** released, PyObject* callable) : save(released), write(callable) {}

    bool Write(const unsigned char* data, size_t count) override {
        if (count == 0)
            return true;
        PyEval_RestoreThread(*save);
        const bool ok = zidav::InPieces(data, count, [this](const unsigned char* piece, size_t n) {
            PyObject* bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(piece),
                                                        static_cast<Py_ssize_t>(n));
            PyObject* answer = bytes != nullptr ? PyObject_CallOneArg(write, bytes) : nullptr;
            const bool called = answer != nullptr;
            Py_XDECREF(bytes);
            Py_XDECREF(answer);
            return called;
        });
        if (!ok)
            raised = true;
        *save = PyEval_SaveThread();
        return ok;
    }

    bool raised = false;

private:
    PyThreadState** save;
    PyObject* write;
};

// "O&" converter of a limit: an int from 0 to 2**64 - 1, never cut to fit.
int ToLimit(PyObject* o, void* to) {
    const unsigned long long v = PyLong_AsUnsignedLongLong(o);
    // The conversion answers 2**64 - 1 both as its error mark and as a legal value, so only
    // PyErr_Occurred tells them apart: 2**64 - 1 passes, while -1 and 2**64 fail with
    // OverflowError.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred())
        return 0;
    *static_cast<unsigned long long*>(to) = v;
    return 1;
}

// (ok, output, reason, text, error, [warning texts]), output taken from
// the sink.
PyObject* Result(bool ok, BytesSink& out, Reason reason, unsigned method, int error,
                 unsigned warnings) {
    if (!ok && reason == Reason::kWriteFailed)
        reason = Reason::kNoMemory;  // only the bytes object can fail to take bytes
    if (!ok && reason == Reason::kNoMemory)
        return PyErr_NoMemory();
    std::string text = zidav::ReasonText(reason);
    if (reason == Reason::kUnsupportedMethod)
        text += " " + std::to_string(method);
    PyObject* list = PyList_New(0);
    if (list == nullptr)
        return nullptr;
    for (unsigned bit = 1; bit <= zidav::kWarnMoreEntries; bit <<= 1) {
        if ((warnings & bit) == 0)
            continue;
        PyObject* w = PyUnicode_FromString(zidav::WarningText(bit));
        if (w == nullptr || PyList_Append(list, w) != 0) {
            Py_XDECREF(w);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(w);
    }
    PyObject* bytes = ok ? out.Take() : PyBytes_FromStringAndSize(nullptr, 0);
    if (bytes == nullptr) {
        Py_DECREF(list);
        return nullptr;
    }
    return Py_BuildValue("(ONis#iN)", ok ? Py_True : Py_False, bytes, static_cast<int>(reason),
                         text.c_str(), static_cast<Py_ssize_t>(text.size()), error, list);
}

PyObject* Decode(PyObject*, PyObject* args) {
    PyObject* data;
    int base64;
    unsigned long long maxOutput;
    int strict;
    if (!PyArg_ParseTuple(args, "OpO&p", &data, &base64, ToLimit, &maxOutput, &strict))
        return nullptr;
    Buffer in;
    if (!in.Get(data))
        return nullptr;
    zidav::UploadDecoder d(base64 != 0, maxOutput, strict != 0);
    // A small input is decoded in less time than other threads would win
    // by getting the GIL meanwhile.
    const bool release = in.size() >= kKeepGil;
    PyThreadState* save = nullptr;
    BytesSink out(&save, zidav::OutputSizeHint(in.data(), in.size(), base64 != 0, maxOutput),
                  maxOutput);
    if (release)
        save = PyEval_SaveThread();
    const bool ok = d.Feed(in.data(), in.size(), out) && d.Finish(out);
    if (release)
        PyEval_RestoreThread(save);
    // Accepted and whole: the bytes alone, without the result tuple.
    if (ok && d.warnings() == 0)
        return out.Take();
    return Result(ok, out, d.reason(), d.method(), d.error(), d.warnings());
}

PyObject* Encode(PyObject*, PyObject* args) {
    PyObject* data;
    int base64;
    if (!PyArg_ParseTuple(args, "Op", &data, &base64))
        return nullptr;
    Buffer in;
    if (!in.Get(data))
        return nullptr;
    zidav::UploadEncoder e(base64 != 0);
    zidav::ByteBlock out;
    bool ok;
    Py_BEGIN_ALLOW_THREADS;
    ok = e.Write(in.data(), in.size(), out) && e.Finish(out);
    Py_END_ALLOW_THREADS;
    if (!ok)
        return PyErr_NoMemory();
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(out.data()),
                                     static_cast<Py_ssize_t>(out.size()));
}

// zidav._zidav.Decoder: an UploadDecoder fed from Python. Its calls run
// without the GIL, so the object has a lock of its own: two threads feeding
// one Decoder take turns.
struct DecoderObject {
    PyObject_HEAD zidav::UploadDecoder* decoder;
    PyThread_type_lock lock;
    // The thread that holds the lock (0: none): a write callable that feeds
    // its own decoder would otherwise wait for itself.
    std::atomic<unsigned long> owner;
    // A write callable raised: the bytes it missed are lost for good.
    bool broken;
};

// Holds the object's lock; waits for it with the GIL released. Not held,
// with RuntimeError set, when this thread holds it already.
class Turn {
public:
    explicit Turn(DecoderObject* d) : obj(d) {
        const unsigned long me = PyThread_get_thread_ident();
        if (obj->owner.load() == me) {
            PyErr_SetString(PyExc_RuntimeError, "Decoder used from its own write callable");
            return;
        }
        if (PyThread_acquire_lock(obj->lock, NOWAIT_LOCK) == 0) {
            Py_BEGIN_ALLOW_THREADS;
            PyThread_acquire_lock(obj->lock, WAIT_LOCK);
            Py_END_ALLOW_THREADS;
        }
        obj->owner.store(me);
        held = true;
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
        if (held) {
            obj->owner.store(0);
            PyThread_release_lock(obj->lock);
        }
    }

    bool held = false;

private:
    DecoderObject* obj;
};

PyObject* DecoderNew(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    DecoderObject* d = reinterpret_cast<DecoderObject*>(self);
    d->decoder = nullptr;
    new (&d->owner) std::atomic<unsigned long>(0);
    d->broken = false;
    d->lock = PyThread_allocate_lock();
    if (d->lock == nullptr) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return self;
}

int DecoderInit(PyObject* self, PyObject* args, PyObject*) {
    int base64;
    unsigned long long maxOutput;
    int strict;
    if (!PyArg_ParseTuple(args, "pO&p", &base64, ToLimit, &maxOutput, &strict))
        return -1;
    DecoderObject* d = reinterpret_cast<DecoderObject*>(self);
    Turn turn(d);
    if (!turn.held)
        return -1;
    delete d->decoder;
    d->broken = false;
    d->decoder = new (std::nothrow) zidav::UploadDecoder(base64 != 0, maxOutput, strict != 0);
    if (d->decoder == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

// Takes no Turn: it runs when the last reference goes, and a running method call still holds one.
void DecoderDealloc(PyObject* self) {
    DecoderObject* d = reinterpret_cast<DecoderObject*>(self);
    delete d->decoder;
    if (d->lock != nullptr)
        PyThread_free_lock(d->lock);
    Py_TYPE(self)->tp_free(self);
}

bool Ready(DecoderObject* d) {
    if (d->decoder == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "Decoder not initialised");
        return false;
    }
    if (d->broken) {
        PyErr_SetString(PyExc_RuntimeError, "Decoder stopped: its write callable raised");
        return false;
    }
    return true;
}

// Feeds in (or ends the input, for NULL) with the GIL released. The
// decoded bytes go to write, or, for None, into the answer.
PyObject* Work(DecoderObject* obj, const Buffer* in, PyObject* write) {
    if (write != Py_None && !PyCallable_Check(write)) {
        PyErr_SetString(PyExc_TypeError, "write must be callable or None");
        return nullptr;
    }
    zidav::UploadDecoder* d = obj->decoder;
    PyThreadState* save = nullptr;
    BytesSink gathered(&save, 0, UINT64_MAX);
    CallSink handed(&save, write);
    zidav::ByteSink& sink = write != Py_None ? static_cast<zidav::ByteSink&>(handed) : gathered;
    save = PyEval_SaveThread();
    const bool ok = in != nullptr ? d->Feed(in->data(), in->size(), sink) : d->Finish(sink);
    PyEval_RestoreThread(save);
    if (handed.raised) {
        obj->broken = true;
        return nullptr;
    }
    return Result(ok, gathered, d->reason(), d->method(), d->error(),
                  in != nullptr ? 0 : d->warnings());
}

PyObject* DecoderFeed(PyObject* self, PyObject* args) {
    DecoderObject* obj = reinterpret_cast<DecoderObject*>(self);
    PyObject* piece;
    PyObject* write = Py_None;
    if (!PyArg_ParseTuple(args, "O|O", &piece, &write))
        return nullptr;
    Buffer in;
    if (!in.Get(piece))
        return nullptr;
    Turn turn(obj);
    if (!turn.held || !Ready(obj))
        return nullptr;
    // Input after an accepted end would be lost.
    if (obj->decoder->finished() && obj->decoder->reason() == Reason::kNone) {
        PyErr_SetString(PyExc_ValueError, "feed after finish");
        return nullptr;
    }
    return Work(obj, &in, write);
}

PyObject* DecoderFinish(PyObject* self, PyObject* args) {
    DecoderObject* obj = reinterpret_cast<DecoderObject*>(self);
    PyObject* write = Py_None;
    if (!PyArg_ParseTuple(args, "|O", &write))
        return nullptr;
    Turn turn(obj);
    if (!turn.held || !Ready(obj))
        return nullptr;
    return Work(obj, nullptr, write);
}

PyMethodDef decoderMethods[] = {
    {"feed", DecoderFeed, METH_VARARGS, "feed(piece, write=None) -> result tuple"},
    {"finish", DecoderFinish, METH_VARARGS, "finish(write=None) -> result tuple"},
    {nullptr, nullptr, 0, nullptr}};

// Only the header is set here; PyInit__zidav fills in the fields that matter before PyType_Ready
// reads them.
PyTypeObject decoderType = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyMethodDef methods[] = {{"decode", Decode, METH_VARARGS,
                          "decode(data, base64, max_output, strict) -> bytes, or the result tuple"},
                         {"encode", Encode, METH_VARARGS, "encode(data, base64) -> bytes"},
                         {nullptr, nullptr, 0, nullptr}};

PyModuleDef moduleDef = {PyModuleDef_HEAD_INIT, "zidav._zidav", "ZIDav's codecs", -1, methods};

}  // namespace

PyMODINIT_FUNC PyInit__zidav(void) {
    decoderType.tp_name = "zidav._zidav.Decoder";
    decoderType.tp_basicsize = sizeof(DecoderObject);
    decoderType.tp_flags = Py_TPFLAGS_DEFAULT;
    decoderType.tp_new = DecoderNew;
    decoderType.tp_init = DecoderInit;
    decoderType.tp_dealloc = DecoderDealloc;
    decoderType.tp_methods = decoderMethods;
    if (PyType_Ready(&decoderType) < 0)
        return nullptr;
    PyObject* m = PyModule_Create(&moduleDef);
    if (m == nullptr)
        return nullptr;
    PyObject* reasons = PyDict_New();
    for (int i = 1; reasons != nullptr && i <= static_cast<int>(Reason::kLast); ++i) {
        if (i == static_cast<int>(Reason::kBadArgument))
            continue;  // a misuse is a ValueError here, never a Refused
        PyObject* key = PyLong_FromLong(i);
        PyObject* text = PyUnicode_FromString(zidav::ReasonText(static_cast<Reason>(i)));
        if (key == nullptr || text == nullptr || PyDict_SetItem(reasons, key, text) != 0) {
            Py_CLEAR(reasons);
        }
        Py_XDECREF(key);
        Py_XDECREF(text);
    }
    Py_INCREF(&decoderType);
    if (reasons == nullptr ||
        PyModule_AddObject(m, "Decoder", reinterpret_cast<PyObject*>(&decoderType)) != 0 ||
        PyModule_AddObject(m, "REASONS", reasons) != 0 ||
        PyModule_AddStringConstant(m, "VERSION", ZIDAV_PACKAGE_VERSION) != 0 ||
        PyModule_AddIntConstant(m, "MAX_PIECE", static_cast<long>(zidav::kMaxHandedPiece)) != 0 ||
        PyModule_AddObject(m, "MAX_OUTPUT", PyLong_FromUnsignedLongLong(zidav::kModuleMaxOutput)) !=
            0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
