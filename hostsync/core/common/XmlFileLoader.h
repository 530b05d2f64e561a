// Loads an XML file into a TinyXML document for the readers of the service's XML files (package
// information, switch tables, SUPL settings). TinyXML parses (and frees) nested elements
// recursively, one stack frame per level: a deeply nested file would end the process with a stack
// overflow; and it looks for each new attribute's name among those of its element read before, so
// one element with tens of thousands of attributes ties it up for minutes. A file is therefore read
// whole first and refused when it is larger than kMaxXmlFileSize bytes, nests elements deeper than
// kMaxXmlDepth levels or gives one element more than kMaxXmlAttributes attributes, counted the way
// the parser goes through the text; only then is the text parsed. A file with neither a byte-order
// mark nor a declaration before its root is parsed as UTF-8 when its text is valid UTF-8 (the XML
// default), else with its bytes as they stand (the system's code page), as before; so is a file
// whose declaration names an encoding the readers do not hold (neither UTF-8 nor the system's code
// page: UTF-16, say, or a name no encoding has). A file that starts with a byte-order mark of
// UTF-16 or UTF-32 is refused, the encoding named.
#pragma once

#include <cstddef>
#include <string>

class TiXmlDocument;

constexpr size_t kMaxXmlFileSize = 4 * 1024 * 1024;
constexpr int kMaxXmlDepth = 256;
constexpr int kMaxXmlAttributes = 256;

// How the parser reads the bytes of a document's texts.
enum class XmlTextEncoding {
    Unknown,   // no declaration and no byte-order mark, and not valid UTF-8: bytes as they are
    Utf8,      // the declaration names UTF-8 (or no encoding), or the file starts with its mark, or
               // its text is valid UTF-8 and it has neither or a declaration of an encoding the
               // readers do not hold
    Legacy,    // the declaration names the system's code page (or ASCII), or names another encoding
               // on a text that is not valid UTF-8: bytes as they are
};

struct XmlFileLoad {
    enum class Outcome {
        Loaded,     // the document holds the file
        Failed,     // missing, unreadable or not well-formed, as LoadFile would report it
        Refused,    // too large, too deeply nested, an element with too many attributes or a UTF-16 or
                    // UTF-32 byte-order mark: not parsed
    };
    Outcome outcome = Outcome::Failed;
    // For a refusal: the reason and the file, for the reader's level-0 line.
    std::string refusal;
    // How the parser read the root element's texts.
    XmlTextEncoding encoding = XmlTextEncoding::Unknown;

    bool Loaded() const { return outcome == Outcome::Loaded; }
};

// Loads the file into a new (empty) document; what TiXmlDocument::LoadFile does, after the checks.
XmlFileLoad LoadXmlFile(TiXmlDocument& document, const std::string& path);

// The greatest nesting depth of elements the parser reaches when it parses the text (up to its first
// zero byte; 0 without elements, the scan stopping where the parser stops); kMaxXmlDepth + 1 as soon
// as it passes kMaxXmlDepth. encoding (optional) gets how the root element's texts are read when
// the parser finds the encoding itself (a mark or a declaration; Unknown without either).
int XmlNestingDepth(const std::string& text, XmlTextEncoding* encoding = nullptr);

// The service keeps texts in the system's ANSI code page; XML files are written in UTF-8. Each
// gives false (and out untouched) for a text that is not valid in its encoding or holds a character
// the other one cannot take.
bool AnsiToUtf8(const std::string& text, std::string& out);
bool Utf8ToAnsi(const std::string& text, std::string& out);
