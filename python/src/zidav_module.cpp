// zidav._zidav: the streaming codecs of the core for Python, with the GIL
// released while they work. Results come back as tuples that zidav/__init__.py
// turns into values, exceptions and warnings.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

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
    Py_buffer view{};
    bool held = false;
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() {
        if (held)
            PyBuffer_Release(&view);
    }
    bool Get(PyObject* o) {
        held = PyObject_GetBuffer(o, &view, PyBUF_SIMPLE) == 0;
        return held;
    }
    const unsigned char* data() const { return static_cast<const unsigned char*>(view.buf); }
    size_t size() const { return static_cast<size_t>(view.len); }
};

PyObject* Bytes(const zidav::ByteBlock& out) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(out.data()),
                                     static_cast<Py_ssize_t>(out.size()));
}

// "O&" converter of a limit: an int from 0 to 2**64 - 1, never cut to fit.
int ToLimit(PyObject* o, void* to) {
    const unsigned long long v = PyLong_AsUnsignedLongLong(o);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred())
        return 0;
    *static_cast<unsigned long long*>(to) = v;
    return 1;
}

// (ok, output, reason, text, error, [warning texts]).
PyObject* Result(bool ok, const zidav::ByteBlock& out, Reason reason, unsigned method, int error,
                 unsigned warnings) {
    if (!ok && reason == Reason::kWriteFailed)
        reason = Reason::kNoMemory;  // only the block can fail to take bytes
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
    PyObject* bytes = ok ? Bytes(out) : PyBytes_FromStringAndSize(nullptr, 0);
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
    zidav::ByteBlock out;
    bool ok;
    Py_BEGIN_ALLOW_THREADS;
    ok = d.Feed(in.data(), in.size(), out) && d.Finish(out);
    Py_END_ALLOW_THREADS;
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
    return Bytes(out);
}

// zidav._zidav.Decoder: an UploadDecoder fed from Python. Its calls run
// without the GIL, so the object has a lock of its own: two threads feeding
// one Decoder take turns.
struct DecoderObject {
    PyObject_HEAD zidav::UploadDecoder* decoder;
    PyThread_type_lock lock;
};

// Holds the object's lock; waits for it with the GIL released.
class Turn {
public:
    explicit Turn(DecoderObject* d) : lock(d->lock) {
        if (PyThread_acquire_lock(lock, NOWAIT_LOCK) == 0) {
            Py_BEGIN_ALLOW_THREADS;
            PyThread_acquire_lock(lock, WAIT_LOCK);
            Py_END_ALLOW_THREADS;
        }
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { PyThread_release_lock(lock); }

private:
    PyThread_type_lock lock;
};

PyObject* DecoderNew(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    DecoderObject* d = reinterpret_cast<DecoderObject*>(self);
    d->decoder = nullptr;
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
    delete d->decoder;
    d->decoder = new (std::nothrow) zidav::UploadDecoder(base64 != 0, maxOutput, strict != 0);
    if (d->decoder == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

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
    return true;
}

PyObject* DecoderFeed(PyObject* self, PyObject* arg) {
    DecoderObject* obj = reinterpret_cast<DecoderObject*>(self);
    Buffer in;
    if (!in.Get(arg))
        return nullptr;
    Turn turn(obj);
    if (!Ready(obj))
        return nullptr;
    zidav::UploadDecoder* d = obj->decoder;
    // Input after an accepted end would be lost.
    if (d->finished() && d->reason() == Reason::kNone) {
        PyErr_SetString(PyExc_ValueError, "feed after finish");
        return nullptr;
    }
    zidav::ByteBlock out;
    bool ok;
    Py_BEGIN_ALLOW_THREADS;
    ok = d->Feed(in.data(), in.size(), out);
    Py_END_ALLOW_THREADS;
    return Result(ok, out, d->reason(), d->method(), d->error(), 0);
}

PyObject* DecoderFinish(PyObject* self, PyObject*) {
    DecoderObject* obj = reinterpret_cast<DecoderObject*>(self);
    Turn turn(obj);
    if (!Ready(obj))
        return nullptr;
    zidav::UploadDecoder* d = obj->decoder;
    zidav::ByteBlock out;
    bool ok;
    Py_BEGIN_ALLOW_THREADS;
    ok = d->Finish(out);
    Py_END_ALLOW_THREADS;
    return Result(ok, out, d->reason(), d->method(), d->error(), d->warnings());
}

PyMethodDef decoderMethods[] = {{"feed", DecoderFeed, METH_O, "feed(piece) -> result tuple"},
                                {"finish", DecoderFinish, METH_NOARGS, "finish() -> result tuple"},
                                {nullptr, nullptr, 0, nullptr}};

PyTypeObject decoderType = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyMethodDef methods[] = {
    {"decode", Decode, METH_VARARGS, "decode(data, base64, max_output, strict) -> result tuple"},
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
        PyModule_AddObject(m, "MAX_OUTPUT", PyLong_FromUnsignedLongLong(zidav::kModuleMaxOutput)) !=
            0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
