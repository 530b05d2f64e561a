#include "hostsync/core/common/XmlFileLoader.h"

#include <windows.h>

#include <cctype>
#include <cstring>
#include <string>

#include "tools/UniqueHandle.h"
#include <tinyxml.h>

namespace {

// Zero bytes after a text: the parser steps over up to three bytes of a UTF-8 sequence at once,
// also over the text's terminator; what it then reads are zeros.
const size_t kPadding = 8;

// Walks a text the way TinyXML's parser does, step for step, without building anything: the same
// decisions on the same bytes (white space, the byte-order marks it skips, names, attributes with
// quoted values, entities, UTF-8 sequences stepped over whole, comments, CDATA sections,
// declarations, "<!...>" and other unknown markup ending at the first '>', empty elements, end tags)
// and the same stops where the parser gives up. Each function returns where the parser's function
// of that name goes on, or null where it fails. Only the element depth and the attributes of each
// element are counted; the walk ends as soon as the depth passes kMaxXmlDepth, so this walk's own
// recursion stays bounded, or an element's attributes pass kMaxXmlAttributes (the parser looks for
// each new attribute's name among those it read before: its time grows with their square). The
// walk starts in the encoding the parser is given (Unknown: found from a mark or a declaration).
class DepthScan {
public:
    explicit DepthScan(XmlTextEncoding start = XmlTextEncoding::Unknown) : m_encoding(start) {}
    int Document(const char* p);
    int MaxDepth() const { return m_maxDepth; }
    bool TooManyAttributes() const { return m_tooManyAttributes; }
    XmlTextEncoding RootEncoding() const { return m_rootEncoding; }
    // The encoding the declaration that decided the encoding names (empty without one).
    const std::string& DeclaredEncoding() const { return m_declaredEncoding; }

private:
    enum class Kind { None, Declaration, Comment, Cdata, Unknown, Element };

    static bool IsWhite(char c) { return isspace(static_cast<unsigned char>(c)) || c == '\n' || c == '\r'; }
    static bool IsAlpha(unsigned char c) { return c < 127 ? isalpha(c) != 0 : true; }
    static bool IsAlphaNum(unsigned char c) { return c < 127 ? isalnum(c) != 0 : true; }
    bool Utf8() const { return m_encoding == XmlTextEncoding::Utf8; }

    int Lower(char c) const
    {
        const int v = c;
        if (v < 0)
            return v;   // bytes above 0x7F never equal an ASCII letter
        return tolower(v);
    }
    bool StringEqual(const char* p, const char* tag, bool ignoreCase) const;
    const char* SkipWhiteSpace(const char* p) const;
    const char* ReadName(const char* p, std::string* name) const;
    const char* GetChar(const char* p, std::string* value) const;
    const char* Entity(const char* p, std::string* value) const;
    const char* ReadText(const char* p, std::string* value, bool trimWhiteSpace, const char* endTag) const;
    Kind Identify(const char* p) const;
    const char* Parse(Kind kind, const char* p, int depth, std::string* declarationEncoding);
    const char* Element(const char* p, int depth);
    const char* Value(const char* p, int depth);
    const char* Attribute(const char* p, std::string* value) const;
    const char* Declaration(const char* p, std::string* encoding) const;
    const char* Comment(const char* p) const;
    const char* Cdata(const char* p) const;
    const char* Text(const char* p) const;
    const char* Unknown(const char* p) const;

    XmlTextEncoding m_encoding = XmlTextEncoding::Unknown;
    XmlTextEncoding m_rootEncoding = XmlTextEncoding::Unknown;
    std::string m_declaredEncoding;
    bool m_rootSeen = false;
    int m_maxDepth = 0;
    bool m_tooDeep = false;
    bool m_tooManyAttributes = false;

    bool Stopped() const { return m_tooDeep || m_tooManyAttributes; }
};

bool DepthScan::StringEqual(const char* p, const char* tag, bool ignoreCase) const
{
    if (p == nullptr || *p == '\0')
        return false;
    while (*p != '\0' && *tag != '\0' && (ignoreCase ? Lower(*p) == Lower(*tag) : *p == *tag)) {
        ++p;
        ++tag;
    }
    return *tag == '\0';
}

const char* DepthScan::SkipWhiteSpace(const char* p) const
{
    if (p == nullptr || *p == '\0')
        return nullptr;
    while (*p != '\0') {
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        if (Utf8() && u[0] == 0xEF &&
            ((u[1] == 0xBB && u[2] == 0xBF) || (u[1] == 0xBF && (u[2] == 0xBE || u[2] == 0xBF)))) {
            p += 3;
            continue;
        }
        if (!IsWhite(*p))
            break;
        ++p;
    }
    return p;
}

const char* DepthScan::ReadName(const char* p, std::string* name) const
{
    if (p == nullptr || *p == '\0' || !(IsAlpha(static_cast<unsigned char>(*p)) || *p == '_'))
        return nullptr;
    const char* start = p;
    while (*p != '\0' && (IsAlphaNum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '-' || *p == '.' ||
                          *p == ':'))
        ++p;
    if (name != nullptr)
        name->assign(start, p);
    return p;
}

const char* DepthScan::Entity(const char* p, std::string* value) const
{
    if (p[1] == '#' && p[2] != '\0') {
        const bool hex = p[2] == 'x';
        if (hex && p[3] == '\0')
            return nullptr;
        const char* semicolon = strchr(p + (hex ? 3 : 2), ';');
        if (semicolon == nullptr)
            return nullptr;
        unsigned long code = 0;
        unsigned long scale = 1;
        for (const char* q = semicolon - 1; *q != (hex ? 'x' : '#'); --q) {
            int digit = -1;
            if (*q >= '0' && *q <= '9')
                digit = *q - '0';
            else if (hex && *q >= 'a' && *q <= 'f')
                digit = *q - 'a' + 10;
            else if (hex && *q >= 'A' && *q <= 'F')
                digit = *q - 'A' + 10;
            if (digit < 0)
                return nullptr;
            code += scale * static_cast<unsigned long>(digit);
            scale *= hex ? 16 : 10;
        }
        if (value != nullptr) {
            // Only ASCII matters to the scan (the declaration's encoding name).
            if (Utf8())
                value->push_back(code < 0x80 ? static_cast<char>(code) : '\x80');
            else
                value->push_back(static_cast<char>(code));
        }
        return semicolon + 1;
    }
    static const struct {
        const char* text;
        char value;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& entity : kEntities) {
        const size_t length = strlen(entity.text);
        if (strncmp(entity.text, p, length) == 0) {
            if (value != nullptr)
                value->push_back(entity.value);
            return p + length;
        }
    }
    return p + 1;   // an unknown entity: the '&' is dropped
}

const char* DepthScan::GetChar(const char* p, std::string* value) const
{
    int length = 1;
    if (Utf8()) {
        const unsigned char lead = static_cast<unsigned char>(*p);
        length = lead >= 0xF0 ? (lead <= 0xF4 ? 4 : 1) : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    }
    if (length == 1) {
        if (*p == '&')
            return Entity(p, value);
        if (value != nullptr)
            value->push_back(*p);
        return p + 1;
    }
    if (value != nullptr) {
        for (int i = 0; i < length && p[i] != '\0'; ++i)
            value->push_back(p[i]);
    }
    return p + length;   // over the terminator too when the sequence is cut short: see kPadding
}

const char* DepthScan::ReadText(const char* p, std::string* value, bool trimWhiteSpace, const char* endTag) const
{
    if (!trimWhiteSpace) {
        while (p != nullptr && *p != '\0' && !StringEqual(p, endTag, false))
            p = GetChar(p, value);
    } else {
        p = SkipWhiteSpace(p);
        while (p != nullptr && *p != '\0' && !StringEqual(p, endTag, false)) {
            if (IsWhite(*p))
                ++p;
            else
                p = GetChar(p, value);
        }
    }
    if (p != nullptr && *p != '\0')
        p += strlen(endTag);
    return p != nullptr && *p != '\0' ? p : nullptr;
}

DepthScan::Kind DepthScan::Identify(const char* p) const
{
    p = SkipWhiteSpace(p);
    if (p == nullptr || *p != '<')
        return Kind::None;
    if (StringEqual(p, "<?xml", true))
        return Kind::Declaration;
    if (StringEqual(p, "<!--", false))
        return Kind::Comment;
    if (StringEqual(p, "<![CDATA[", false))
        return Kind::Cdata;
    if (StringEqual(p, "<!", false))
        return Kind::Unknown;
    if (IsAlpha(static_cast<unsigned char>(p[1])) || p[1] == '_')
        return Kind::Element;
    return Kind::Unknown;
}

const char* DepthScan::Parse(Kind kind, const char* p, int depth, std::string* declarationEncoding)
{
    switch (kind) {
    case Kind::Declaration:
        return Declaration(p, declarationEncoding);
    case Kind::Comment:
        return Comment(p);
    case Kind::Cdata:
        return Cdata(p);
    case Kind::Unknown:
        return Unknown(p);
    case Kind::Element:
        return Element(p, depth + 1);
    case Kind::None:
        break;
    }
    return nullptr;
}

const char* DepthScan::Element(const char* p, int depth)
{
    if (depth > m_maxDepth)
        m_maxDepth = depth;
    if (depth > kMaxXmlDepth) {
        m_tooDeep = true;
        return nullptr;
    }
    p = SkipWhiteSpace(p);
    if (p == nullptr || *p != '<')
        return nullptr;
    std::string name;
    p = ReadName(SkipWhiteSpace(p + 1), &name);
    if (p == nullptr || *p == '\0')
        return nullptr;
    const std::string endTag = "</" + name;
    int attributes = 0;
    while (p != nullptr && *p != '\0') {
        p = SkipWhiteSpace(p);
        if (p == nullptr || *p == '\0')
            return nullptr;
        if (*p == '/') {
            ++p;
            return *p == '>' ? p + 1 : nullptr;
        }
        if (*p == '>') {
            p = Value(p + 1, depth);
            if (p == nullptr || *p == '\0')
                return nullptr;
            if (!StringEqual(p, endTag.c_str(), false))
                return nullptr;
            p = SkipWhiteSpace(p + endTag.size());
            return p != nullptr && *p == '>' ? p + 1 : nullptr;
        }
        // An attribute. (The parser also stops at a repeated attribute name; going on past it only
        // counts deeper, or more attributes, than the parser gets.)
        if (++attributes > kMaxXmlAttributes) {
            m_tooManyAttributes = true;
            return nullptr;
        }
        p = Attribute(p, nullptr);
        if (p == nullptr || *p == '\0')
            return nullptr;
    }
    return p;
}

const char* DepthScan::Value(const char* p, int depth)
{
    p = SkipWhiteSpace(p);
    while (p != nullptr && *p != '\0' && !Stopped()) {
        if (*p != '<') {
            p = Text(p);
        } else if (StringEqual(p, "</", false)) {
            return p;
        } else {
            p = Parse(Identify(p), p, depth, nullptr);
        }
        p = SkipWhiteSpace(p);
    }
    return Stopped() ? nullptr : p;
}

const char* DepthScan::Attribute(const char* p, std::string* value) const
{
    p = ReadName(SkipWhiteSpace(p), nullptr);
    if (p == nullptr || *p == '\0')
        return nullptr;
    p = SkipWhiteSpace(p);
    if (p == nullptr || *p != '=')
        return nullptr;
    p = SkipWhiteSpace(p + 1);
    if (p == nullptr || *p == '\0')
        return nullptr;
    if (*p == '\'' || *p == '"') {
        const char quote[2] = {*p, '\0'};
        return ReadText(p + 1, value, false, quote);
    }
    while (*p != '\0' && !IsWhite(*p) && *p != '/' && *p != '>') {
        if (*p == '\'' || *p == '"')
            return nullptr;
        if (value != nullptr)
            value->push_back(*p);
        ++p;
    }
    return p;
}

const char* DepthScan::Declaration(const char* p, std::string* encoding) const
{
    p = SkipWhiteSpace(p);
    if (p == nullptr || !StringEqual(p, "<?xml", true))
        return nullptr;
    p += 5;
    while (p != nullptr && *p != '\0') {
        if (*p == '>')
            return p + 1;
        p = SkipWhiteSpace(p);
        if (p == nullptr || *p == '\0')
            break;
        if (StringEqual(p, "version", true) || StringEqual(p, "standalone", true)) {
            p = Attribute(p, nullptr);
        } else if (StringEqual(p, "encoding", true)) {
            std::string value;
            p = Attribute(p, &value);
            if (encoding != nullptr)
                *encoding = value;
        } else {
            while (*p != '\0' && *p != '>' && !IsWhite(*p))
                ++p;
        }
    }
    return nullptr;
}

const char* DepthScan::Comment(const char* p) const
{
    p = SkipWhiteSpace(p);
    if (p == nullptr || !StringEqual(p, "<!--", false))
        return nullptr;
    p += 4;
    while (*p != '\0' && !StringEqual(p, "-->", false))
        ++p;
    return *p != '\0' ? p + 3 : p;
}

const char* DepthScan::Cdata(const char* p) const
{
    p += strlen("<![CDATA[");
    while (*p != '\0' && !StringEqual(p, "]]>", false))
        ++p;
    return ReadText(p, nullptr, false, "]]>");
}

const char* DepthScan::Text(const char* p) const
{
    p = ReadText(p, nullptr, true, "<");
    return p != nullptr && *p != '\0' ? p - 1 : nullptr;
}

const char* DepthScan::Unknown(const char* p) const
{
    p = SkipWhiteSpace(p);
    if (p == nullptr || *p != '<')
        return nullptr;
    ++p;
    while (*p != '\0' && *p != '>')
        ++p;
    return *p == '>' ? p + 1 : p;
}

int DepthScan::Document(const char* p)
{
    if (p == nullptr || *p == '\0')
        return 0;
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
        m_encoding = XmlTextEncoding::Utf8;
    p = SkipWhiteSpace(p);
    while (p != nullptr && *p != '\0' && !Stopped()) {
        const Kind kind = Identify(p);
        if (kind == Kind::None)
            break;
        if (kind == Kind::Element && !m_rootSeen) {
            m_rootSeen = true;
            m_rootEncoding = m_encoding;
        }
        std::string declared;
        p = Parse(kind, p, 0, &declared);
        if (m_encoding == XmlTextEncoding::Unknown && kind == Kind::Declaration) {
            m_declaredEncoding = declared;
            if (declared.empty() || StringEqual(declared.c_str(), "UTF-8", true) ||
                StringEqual(declared.c_str(), "UTF8", true))
                m_encoding = XmlTextEncoding::Utf8;
            else
                m_encoding = XmlTextEncoding::Legacy;
        }
        p = SkipWhiteSpace(p);
    }
    return m_maxDepth;
}

// The name of the encoding whose byte-order mark the bytes start with when it is one of UTF-16 or
// UTF-32 (the readers take neither), else null.
const char* WideEncodingMark(const std::string& bytes)
{
    const auto at = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : -1; };
    if (at(0) == 0x00 && at(1) == 0x00 && at(2) == 0xFE && at(3) == 0xFF)
        return "UTF-32BE";
    if (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0x00 && at(3) == 0x00)
        return "UTF-32LE";
    if (at(0) == 0xFE && at(1) == 0xFF)
        return "UTF-16BE";
    if (at(0) == 0xFF && at(1) == 0xFE)
        return "UTF-16LE";
    return nullptr;
}

// The file's bytes, with carriage returns made line feeds as LoadFile does, followed by kPadding
// zero bytes; false when it cannot be read. tooLarge is set (and nothing read) for a file above the
// size limit; wideMark gets the encoding of a UTF-16 or UTF-32 byte-order mark the file starts with
// (WideEncodingMark), null for none.
bool ReadXmlText(const std::string& path, std::string& text, bool& tooLarge, const char*& wideMark)
{
    tooLarge = false;
    wideMark = nullptr;
    UniqueFileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0)
        return false;
    if (static_cast<unsigned long long>(size.QuadPart) > kMaxXmlFileSize) {
        tooLarge = true;
        return false;
    }
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes.empty() && (!ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                           read != bytes.size()))
        return false;
    wideMark = WideEncodingMark(bytes);
    text.clear();
    text.reserve(bytes.size() + kPadding);
    for (size_t i = 0; i < bytes.size() && bytes[i] != '\0'; ++i) {
        if (bytes[i] == '\r') {
            text.push_back('\n');
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            text.push_back(bytes[i]);
        }
    }
    text.append(kPadding, '\0');
    return true;
}

// Whether the text (up to its first zero byte) is well-formed UTF-8: no stray continuation byte, no
// sequence cut short or longer than needed, no surrogate, nothing above U+10FFFF.
bool IsValidUtf8(const char* text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        const unsigned char lead = *p;
        int length = 0;
        unsigned long code = 0;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;   // also at the terminator: a sequence cut short
            code = (code << 6) | (p[i] & 0x3F);
        }
        static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += length;
    }
    return true;
}

// Whether the two texts are equal, letter case ignored.
bool SameName(const std::string& a, const char* b)
{
    return _stricmp(a.c_str(), b) == 0;
}

// Whether the readers hold the encoding a declaration names: UTF-8, which the parser reads as such,
// or the system's ANSI code page, whose bytes it takes as they stand (ASCII, which every one of them
// holds; the code page's "windows-", "cp" or "x-cp" name; or a common name of it). Any other name
// (UTF-16 and UTF-32 among them, or one no encoding has) is one the readers cannot read.
bool IsHeldEncoding(const std::string& name)
{
    static const char* const kAscii[] = {"us-ascii", "ascii", "us", "iso646-us", "ansi_x3.4-1968", "csascii"};
    static const struct {
        UINT codePage;
        const char* name;
    } kNames[] = {
        {1252, "iso-8859-1"}, {1252, "iso8859-1"}, {1252, "iso_8859-1"}, {1252, "latin1"}, {1252, "l1"},
        {1252, "cp819"}, {1252, "ibm819"}, {1252, "csisolatin1"}, {1254, "iso-8859-9"}, {1254, "latin5"},
        {874, "tis-620"}, {932, "shift_jis"}, {932, "shift-jis"}, {932, "sjis"}, {932, "ms_kanji"},
        {932, "windows-31j"}, {932, "csshiftjis"}, {936, "gbk"}, {936, "gb2312"}, {936, "euc-cn"},
        {949, "euc-kr"}, {949, "ks_c_5601-1987"}, {949, "uhc"}, {950, "big5"}, {950, "cn-big5"}, {950, "csbig5"},
    };
    if (name.empty() || SameName(name, "UTF-8") || SameName(name, "UTF8"))
        return true;
    for (const char* ascii : kAscii) {
        if (SameName(name, ascii))
            return true;
    }
    const UINT codePage = GetACP();
    const std::string number = std::to_string(codePage);
    if (SameName(name, ("windows-" + number).c_str()) || SameName(name, ("cp" + number).c_str()) ||
        SameName(name, ("x-cp" + number).c_str()))
        return true;
    for (const auto& entry : kNames) {
        if (entry.codePage == codePage && SameName(name, entry.name))
            return true;
    }
    return false;
}

} // namespace

int XmlNestingDepth(const std::string& text, XmlTextEncoding* encoding)
{
    std::string padded = text;
    padded.append(kPadding, '\0');
    DepthScan scan;
    const int depth = scan.Document(padded.c_str());
    if (encoding != nullptr)
        *encoding = scan.RootEncoding();
    return depth;
}

XmlFileLoad LoadXmlFile(TiXmlDocument& document, const std::string& path)
{
    XmlFileLoad load;
    std::string text;
    bool tooLarge = false;
    const char* wideMark = nullptr;
    if (!ReadXmlText(path, text, tooLarge, wideMark)) {
        if (tooLarge) {
            load.outcome = XmlFileLoad::Outcome::Refused;
            load.refusal = "XML file larger than " + std::to_string(kMaxXmlFileSize) + " bytes refused: " + path;
        }
        return load;
    }
    // The parser reads 8-bit texts only: a file that starts with a mark of UTF-16 or UTF-32 is
    // refused, with the encoding named.
    if (wideMark != nullptr) {
        load.outcome = XmlFileLoad::Outcome::Refused;
        load.refusal = std::string("XML file in ") + wideMark +
                       " refused (only UTF-8 and the system code page are read): " + path;
        return load;
    }
    // Without a byte-order mark or a declaration before its root, a file is UTF-8 (the XML default)
    // when its text is valid UTF-8; otherwise its bytes are taken as they stand (a file of the
    // system's code page), as the parser takes them when it finds no encoding. A declaration that
    // names an encoding the readers do not hold (IsHeldEncoding; UTF-16 is a known one, written by
    // tools that declare the encoding of their in-memory text and save it in UTF-8) is not the
    // file's when its text is valid UTF-8: it is read as UTF-8 too.
    // The scan that decides walks the text in the encoding the parser is given.
    DepthScan found;
    found.Document(text.c_str());
    const bool undeclared = found.RootEncoding() == XmlTextEncoding::Unknown ||
                            (found.RootEncoding() == XmlTextEncoding::Legacy &&
                             !IsHeldEncoding(found.DeclaredEncoding()));
    const bool defaultUtf8 = undeclared && IsValidUtf8(text.c_str());
    DepthScan utf8Scan(XmlTextEncoding::Utf8);
    if (defaultUtf8)
        utf8Scan.Document(text.c_str());
    const DepthScan& result = defaultUtf8 ? utf8Scan : found;
    const TiXmlEncoding parseAs = defaultUtf8 ? TIXML_ENCODING_UTF8 : TIXML_ENCODING_UNKNOWN;
    if (result.MaxDepth() > kMaxXmlDepth) {
        load.outcome = XmlFileLoad::Outcome::Refused;
        load.refusal = "XML file nested deeper than " + std::to_string(kMaxXmlDepth) + " elements refused: " + path;
        return load;
    }
    if (result.TooManyAttributes()) {
        load.outcome = XmlFileLoad::Outcome::Refused;
        load.refusal = "XML file with more than " + std::to_string(kMaxXmlAttributes) +
                       " attributes on one element refused: " + path;
        return load;
    }
    load.encoding = result.RootEncoding();
    document.SetValue(path.c_str());
    document.Parse(text.c_str(), nullptr, parseAs);
    load.outcome = document.Error() ? XmlFileLoad::Outcome::Failed : XmlFileLoad::Outcome::Loaded;
    return load;
}

namespace {

bool IsAscii(const std::string& text)
{
    for (unsigned char c : text) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

// The text in UTF-16, read in the given code page; false when it holds a byte sequence that is not
// valid there.
bool ToWide(UINT codePage, const std::string& text, std::wstring& wide)
{
    const int length = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return false;
    wide.assign(static_cast<size_t>(length), L'\0');
    return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                               &wide[0], length) == length;
}

} // namespace

bool AnsiToUtf8(const std::string& text, std::string& out)
{
    if (IsAscii(text)) {
        out = text;
        return true;
    }
    std::wstring wide;
    if (!ToWide(CP_ACP, text, wide))
        return false;
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    if (length <= 0)
        return false;
    std::string utf8(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], length, nullptr,
                            nullptr) != length)
        return false;
    out = utf8;
    return true;
}

bool Utf8ToAnsi(const std::string& text, std::string& out)
{
    if (IsAscii(text)) {
        out = text;
        return true;
    }
    std::wstring wide;
    if (!ToWide(CP_UTF8, text, wide))
        return false;
    BOOL usedDefault = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, &usedDefault);
    if (length <= 0 || usedDefault)
        return false;
    std::string ansi(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), &ansi[0],
                            length, nullptr, &usedDefault) != length ||
        usedDefault)
        return false;
    out = ansi;
    return true;
}
