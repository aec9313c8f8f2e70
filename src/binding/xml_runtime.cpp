/*
 * Serialises an object tree as UTF-8 XML: each entry point sets up an XmlWriter, adds the
 * declaration if asked and calls the virtual WriteXml at depth 0. ToXmlStream keeps the whole
 * result in memory, while the forms taking a file name open the file and hand it to the overload
 * that drains a buffer into it. The encoding, context and compression arguments are accepted but
 * do not change the output.
 */
#include "binding/xml_runtime.h"

#include "binding/xml_writer.h"
#include "platform/platform.h"

namespace qxl::binding {

CXmlSerializationContext CXmlSerializationContext::m_defaultContext;

namespace {
// Any value other than LF gives CRLF, unknown ones included.
std::string_view LineEndOf(int eol) { return eol == EOLType::LF ? "\n" : "\r\n"; }
}  // namespace

void CXmlObjectBase::ToXmlStream(CBinaryData& out, bool includeDeclaration, bool prettyPrint,
                                 int /*encoding: always UTF-8*/, int eol,
                                 const CXmlSerializationContext&, int /*compression*/) const {
    // With no file attached the writer never drains or clears its buffer, so the XML is appended
    // to whatever out already holds and no Finish is needed.
    XmlWriter writer(out.Bytes(), prettyPrint, LineEndOf(eol));
    if (includeDeclaration) writer.Declaration();
    WriteXml(writer, 0);
}

void CXmlObjectBase::ToXmlFile(const std::u16string& fileName, bool includeDeclaration,
                               bool prettyPrint, int encoding, int eol,
                               const CXmlSerializationContext& context, int compression) const {
    platform::File file;
    if (file.Open(fileName, platform::OpenMode::CreateTruncate) != platform::OpenStatus::Ok)
        throw CLtException("Failed to create the XML file", true);
    ToXmlFile(file, includeDeclaration, prettyPrint, encoding, eol, context, compression);
    // The close result counts too, so a failure reported only at that point still reaches the
    // caller as an I/O failure.
    if (!file.Close()) throw CLtException("Failed to write the XML file", true);
}

void CXmlObjectBase::ToXmlFile(platform::File& file, bool includeDeclaration, bool prettyPrint,
                               int /*encoding*/, int eol, const CXmlSerializationContext&,
                               int /*compression*/) const {
    ByteBuffer buffer;
    XmlWriter writer(buffer, prettyPrint, LineEndOf(eol), &file);
    if (includeDeclaration) writer.Declaration();
    WriteXml(writer, 0);
    // Sends the tail that never reached the flush threshold; without this call a document shorter
    // than 64 KiB would never get to the file.
    writer.Finish();
}

void CXmlObjectBase::RewriteXmlFile(const std::u16string& fileName, bool includeDeclaration,
                                    bool prettyPrint, int encoding, int eol,
                                    const CXmlSerializationContext& context, int compression) const {
    platform::File file;
    if (file.Open(fileName, platform::OpenMode::OpenOrCreate) != platform::OpenStatus::Ok)
        throw CLtException("Failed to create the XML file", true);
    ToXmlFile(file, includeDeclaration, prettyPrint, encoding, eol, context, compression);
    // The cut must come after ToXmlFile has drained its buffer: 300 bytes written over an old 500
    // would otherwise leave 200 stale bytes behind the new document.
    if (!file.TruncateHere() || !file.Close()) throw CLtException("Failed to write the XML file", true);
}

}  // namespace qxl::binding
