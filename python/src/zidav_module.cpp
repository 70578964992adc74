// zidav._zidav: the streaming codecs of the core for Python, with the GIL
// released while they work. Results come back as tuples that zidav/__init__.py
// turns into values, exceptions and warnings.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "upload_codec.h"

namespace {

using zidav::Reason;

// Gathers output in one malloc block that doubles as it grows.
struct Block : zidav::ByteSink {
    unsigned char* data = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { std::free(data); }
    bool Write(const unsigned char* bytes, size_t count) override {
        if (count > capacity - length) {
            size_t grown = capacity < 4096 ? 4096 : capacity;
            while (grown - length < count) {
                if (grown > (SIZE_MAX >> 1))
                    return false;
                grown <<= 1;
            }
            void* p = std::realloc(data, grown);
            if (p == nullptr)
                return false;
            data = static_cast<unsigned char*>(p);
            capacity = grown;
        }
        std::memcpy(data + length, bytes, count);
        length += count;
        return true;
    }
    PyObject* Bytes() const {
        return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data),
                                         static_cast<Py_ssize_t>(length));
    }
};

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

// (ok, output, reason, text, error, [warning texts]).
PyObject* Result(bool ok, const Block& out, Reason reason, unsigned method, int error,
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
    PyObject* bytes = ok ? out.Bytes() : PyBytes_FromStringAndSize(nullptr, 0);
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
    if (!PyArg_ParseTuple(args, "OpKp", &data, &base64, &maxOutput, &strict))
        return nullptr;
    Buffer in;
    if (!in.Get(data))
        return nullptr;
    zidav::UploadDecoder d(base64 != 0, maxOutput, strict != 0);
    Block out;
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
    Block out;
    bool ok;
    Py_BEGIN_ALLOW_THREADS;
    ok = e.Write(in.data(), in.size(), out) && e.Finish(out);
    Py_END_ALLOW_THREADS;
    if (!ok)
        return PyErr_NoMemory();
    return out.Bytes();
}

// zidav._zidav.Decoder: an UploadDecoder fed from Python.
struct DecoderObject {
    PyObject_HEAD zidav::UploadDecoder* decoder;
};

int DecoderInit(PyObject* self, PyObject* args, PyObject*) {
    int base64;
    unsigned long long maxOutput;
    int strict;
    if (!PyArg_ParseTuple(args, "pKp", &base64, &maxOutput, &strict))
        return -1;
    DecoderObject* d = reinterpret_cast<DecoderObject*>(self);
    delete d->decoder;
    d->decoder = new (std::nothrow) zidav::UploadDecoder(base64 != 0, maxOutput, strict != 0);
    if (d->decoder == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

void DecoderDealloc(PyObject* self) {
    delete reinterpret_cast<DecoderObject*>(self)->decoder;
    Py_TYPE(self)->tp_free(self);
}

zidav::UploadDecoder* DecoderOf(PyObject* self) {
    zidav::UploadDecoder* d = reinterpret_cast<DecoderObject*>(self)->decoder;
    if (d == nullptr)
        PyErr_SetString(PyExc_RuntimeError, "Decoder not initialised");
    return d;
}

PyObject* DecoderFeed(PyObject* self, PyObject* arg) {
    zidav::UploadDecoder* d = DecoderOf(self);
    if (d == nullptr)
        return nullptr;
    Buffer in;
    if (!in.Get(arg))
        return nullptr;
    Block out;
    bool ok;
    Py_BEGIN_ALLOW_THREADS;
    ok = d->Feed(in.data(), in.size(), out);
    Py_END_ALLOW_THREADS;
    return Result(ok, out, d->reason(), d->method(), d->error(), 0);
}

PyObject* DecoderFinish(PyObject* self, PyObject*) {
    zidav::UploadDecoder* d = DecoderOf(self);
    if (d == nullptr)
        return nullptr;
    Block out;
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
    decoderType.tp_new = PyType_GenericNew;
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
