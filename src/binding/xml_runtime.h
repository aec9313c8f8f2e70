// The small XML runtime under the log document: counted references, collections and their
// iterator, the runtime's exception, byte buffers and the serialisation entry points.
#pragma once

#include "binding/byte_buffer.h"

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

namespace qxl::platform {
class File;
}

namespace qxl::binding {

class XmlWriter;

// Raised by the runtime; I/O failures carry IsIoFailure() so the exports can map them.
class CLtException : public std::exception {
public:
    explicit CLtException(std::string message, bool ioFailure = false)
        : m_message(std::move(message)), m_ioFailure(ioFailure) {}
    const char* what() const noexcept override { return m_message.c_str(); }
    const std::string& GetMsg() const { return m_message; }
    bool IsIoFailure() const { return m_ioFailure; }

private:
    std::string m_message;
    bool m_ioFailure;
};

namespace XmlEncoding { enum { UTF8 = 1 }; }
namespace EOLType { enum { CRLF = 0, LF = 1 }; }
namespace CompressionType { enum { None = 0 }; }

class CXmlSerializationContext {
public:
    static CXmlSerializationContext m_defaultContext;
};

// Bytes returned by ToXmlStream; small results live inside the object itself.
class CBinaryData {
public:
    const char* GetData() const { return m_bytes.data(); }
    std::size_t GetLength() const { return m_bytes.size(); }
    ByteBuffer& Bytes() { return m_bytes; }

private:
    ByteBuffer m_bytes;
};

class CXmlObjectBase {
public:
    CXmlObjectBase() = default;
    CXmlObjectBase(const CXmlObjectBase&) = delete;
    CXmlObjectBase& operator=(const CXmlObjectBase&) = delete;

    void AddRef() { ++m_refs; }
    void Release() {
        if (--m_refs == 0) delete this;
    }

    // The element alone, no declaration; with pretty print, one element a line.
    void ToXmlStream(CBinaryData& out, bool includeDeclaration, bool prettyPrint, int encoding,
                     int eol, const CXmlSerializationContext& context, int compression) const;
    // The whole document into a file; raises CLtException (an I/O failure) when the file
    // cannot be created or fully written.
    void ToXmlFile(const std::u16string& fileName, bool includeDeclaration, bool prettyPrint,
                   int encoding, int eol, const CXmlSerializationContext& context,
                   int compression) const;
    // The same into a file the caller opened for writing, and will close.
    void ToXmlFile(platform::File& file, bool includeDeclaration, bool prettyPrint, int encoding,
                   int eol, const CXmlSerializationContext& context, int compression) const;
    // As ToXmlFile, but over the file as it is, cut to the written length at the end: a
    // rewrite without a truncation, for a file nobody else reads meanwhile.
    void RewriteXmlFile(const std::u16string& fileName, bool includeDeclaration,
                        bool prettyPrint, int encoding, int eol,
                        const CXmlSerializationContext& context, int compression) const;

    virtual void WriteXml(XmlWriter& writer, int depth) const = 0;

protected:
    virtual ~CXmlObjectBase() = default;

private:
    long m_refs = 0;
};

// Counted reference to a runtime object.
template <class T>
class CSmartPtr {
public:
    CSmartPtr() = default;
    CSmartPtr(T* p) : m_p(p) {  // NOLINT: implicit, like a plain pointer
        if (m_p) m_p->AddRef();
    }
    CSmartPtr(const CSmartPtr& o) : CSmartPtr(o.m_p) {}
    CSmartPtr(CSmartPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ~CSmartPtr() { Release(); }
    CSmartPtr& operator=(CSmartPtr o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    void Release() {
        if (m_p) {
            T* p = m_p;
            m_p = nullptr;
            p->Release();
        }
    }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    T* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

template <class T>
class CLtIterator {
public:
    using Items = std::vector<CSmartPtr<T>>;
    CLtIterator(const Items& items, std::size_t pos) : m_items(&items), m_pos(pos) {}

    CSmartPtr<T> operator*() const { return (*m_items)[Checked()]; }
    T* operator->() const { return (*m_items)[Checked()].get(); }
    CLtIterator& operator++() {
        Checked();
        ++m_pos;
        return *this;
    }
    bool operator==(const CLtIterator& o) const { return m_items == o.m_items && m_pos == o.m_pos; }
    bool operator!=(const CLtIterator& o) const { return !(*this == o); }

private:
    std::size_t Checked() const {
        if (m_pos >= m_items->size()) throw CLtException("No More Elements in the Collection");
        return m_pos;
    }
    const Items* m_items;
    std::size_t m_pos;
};

// Ordered collection of child elements; Add appends and keeps its own reference.
template <class T>
class CCollection : public CXmlObjectBase {
public:
    void Add(T* item) { m_items.emplace_back(item); }
    CLtIterator<T> begin() const { return CLtIterator<T>(m_items, 0); }
    CLtIterator<T> end() const { return CLtIterator<T>(m_items, m_items.size()); }

    void WriteXml(XmlWriter& writer, int depth) const override {
        for (const auto& item : m_items) item->WriteXml(writer, depth);
    }

private:
    std::vector<CSmartPtr<T>> m_items;
};

}  // namespace qxl::binding
