#include "hostsync/core/carrier/CXmlParser.h"

#include <windows.h>

#include <cctype>
#include <cstdlib>

#include "hostsync/core/common/XmlFileLoader.h"
#include "hostsync/core/env/CGlobalEnv.h"
#include "tools/IGlobalTools.h"
#include <tinyxml.h>

namespace {

const char kPackageInfoName[] = "package_info.xml";
const char kSwitchTableName[] = "switchtable.xml";

const char* ResultText(int result)
{
    return result ? "TRUE" : "FALSE";
}

std::string DefaultPackageInfoPath()
{
    return CGlobalEnv::GetInstance()->GetCfgDbDir() + kPackageInfoName;
}

// switchtable.xml lies beside "SrvConfig.ini", in the run folder.
std::string SwitchTablePath()
{
    std::string ini = CGlobalEnv::GetInstance()->GetSrvConfigIni();
    std::string::size_type slash = ini.rfind('\\');
    return (slash == std::string::npos ? std::string() : ini.substr(0, slash + 1)) + kSwitchTableName;
}

// Loads an XML file through the guarded loader: a file too large or nested too deeply for the
// parser is refused with a level-0 line. encoding (optional) gets how its texts were read.
bool LoadDocument(TiXmlDocument& document, const std::string& path, XmlTextEncoding* encoding = nullptr)
{
    const XmlFileLoad load = LoadXmlFile(document, path);
    if (load.outcome == XmlFileLoad::Outcome::Refused)
        GetLogInstance()->WriteLog(0, "%s", load.refusal.c_str());
    if (encoding != nullptr)
        *encoding = load.encoding;
    return load.Loaded();
}

// Turns the texts of a loaded package_info.xml into the service's texts (the ANSI code page): from
// UTF-8 when the parser read the file as UTF-8, else as they stand. A text that is not valid UTF-8
// or holds a character the code page lacks cannot be taken: it reads as empty and fails the read.
class TextReader {
public:
    explicit TextReader(XmlTextEncoding encoding) : m_utf8(encoding == XmlTextEncoding::Utf8) {}

    std::string Attribute(const TiXmlElement* element, const char* name) const
    {
        return Take(element ? element->Attribute(name) : nullptr);
    }
    std::string Text(const TiXmlElement* element) const { return Take(element ? element->GetText() : nullptr); }
    // A text of the file is not one the service can hold.
    bool Failed() const { return m_failed; }

private:
    std::string Take(const char* text) const
    {
        std::string taken;
        if (text == nullptr)
            return taken;
        if (!m_utf8)
            return text;
        if (!Utf8ToAnsi(text, taken))
            m_failed = true;
        return taken;
    }

    bool m_utf8;
    mutable bool m_failed = false;
};

// The next child element of that name after previous (the first when previous is null).
const TiXmlElement* NextChildElement(const TiXmlNode* parent, const char* name, const TiXmlElement* previous)
{
    const TiXmlNode* node = previous;
    while ((node = parent->IterateChildren(name, node)) != nullptr) {
        if (const TiXmlElement* element = node->ToElement())
            return element;
    }
    return nullptr;
}

const TiXmlElement* FirstChildElement(const TiXmlNode* parent, const char* name)
{
    return parent ? NextChildElement(parent, name, nullptr) : nullptr;
}

CarrierInfo ReadCarrier(const TiXmlElement* carrier, const TextReader& texts)
{
    CarrierInfo info;
    info.CarrierId = texts.Attribute(carrier, "id");
    info.CarrierVer = texts.Attribute(carrier, "ver");
    const TiXmlElement* image = FirstChildElement(carrier, "FWImage");
    info.FWImageFile = texts.Attribute(image, "file");
    info.FWImageVer = texts.Attribute(image, "ver");
    const TiXmlElement* pack = FirstChildElement(carrier, "CustPack");
    info.CustPackFile = texts.Attribute(pack, "file");
    info.CustPackVer = texts.Attribute(pack, "ver");
    return info;
}

// Sets an attribute to a service text, written in UTF-8; false when the text cannot be.
bool SetUtf8Attribute(TiXmlElement* element, const char* name, const std::string& text)
{
    std::string utf8;
    if (!AnsiToUtf8(text, utf8))
        return false;
    element->SetAttribute(name, utf8);
    return true;
}

// A new element holding a service text, written in UTF-8; null when the text cannot be.
TiXmlElement* NewUtf8TextElement(const char* name, const std::string& text)
{
    std::string utf8;
    if (!AnsiToUtf8(text, utf8))
        return nullptr;
    TiXmlElement* element = new TiXmlElement(name);
    element->LinkEndChild(new TiXmlText(utf8));
    return element;
}

// The given table under SwitchingRule/SelectionRule of a loaded switch table, or null.
const TiXmlElement* SwitchTable(const TiXmlDocument& document, const char* table)
{
    const TiXmlElement* rule = FirstChildElement(document.RootElement(), "SwitchingRule");
    return FirstChildElement(FirstChildElement(rule, "SelectionRule"), table);
}

// The text of the first Item of the table whose `attribute` equals key, both read into the service's
// texts as package information is (TextReader); an Item without that attribute or without text, or
// with one the service cannot hold, does not match.
bool FindItem(const TiXmlElement* table, const char* attribute, const std::string& key, std::string& carrierId,
              XmlTextEncoding encoding)
{
    if (table == nullptr)
        return false;
    for (const TiXmlElement* item = NextChildElement(table, "Item", nullptr); item != nullptr;
         item = NextChildElement(table, "Item", item)) {
        if (item->Attribute(attribute) == nullptr || item->GetText() == nullptr)
            continue;
        const TextReader texts(encoding);
        const std::string value = texts.Attribute(item, attribute);
        const std::string text = texts.Text(item);
        if (!texts.Failed() && key == value) {
            carrierId = text;
            return true;
        }
    }
    return false;
}

// Reads a base-16 number as a 32-bit value: an empty text reads 0, values out of range the largest.
unsigned int ReadHex32(const std::string& text)
{
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 16);
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned int>(value);
}

// The digits of the base-16 number a text starts with: its leading run of hexadecimal digits,
// lower-cased, leading zeros dropped (empty for 0 and for a text without digits).
std::string HexDigits(const std::string& text)
{
    size_t end = 0;
    while (end < text.size() && isxdigit(static_cast<unsigned char>(text[end])))
        ++end;
    size_t begin = 0;
    while (begin < end && text[begin] == '0')
        ++begin;
    std::string digits = text.substr(begin, end - begin);
    for (char& c : digits)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return digits;
}

// Compares two base-16 numbers of any length: -1, 0 or 1.
int CompareHex(const std::string& a, const std::string& b)
{
    const std::string x = HexDigits(a);
    const std::string y = HexDigits(b);
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    const int order = x.compare(y);   // equal lengths: digit by digit ('0'-'9' sort before 'a'-'f')
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Where an ICCID range splits into a fixed front and a counted rest: the length of min when they are equal, otherwise the first
// position below min's length at which they differ (the end of max counts as a difference), and
// 0 when min is a prefix of max.
size_t SplitPosition(const std::string& min, const std::string& max)
{
    if (min == max)
        return min.size();
    for (size_t i = 0; i < min.size(); ++i) {
        if (i >= max.size() || min[i] != max[i])
            return i;
    }
    return 0;
}

} // namespace

int CXmlParser::GetPacketXmlInfo(std::string& path, CPackageInfo& info)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Infomation]CXmlParser::GetPacketXmlInfo() Enter");
    if (path.empty())
        path = DefaultPackageInfoPath();

    int result = 0;
    TiXmlDocument document;
    XmlTextEncoding encoding = XmlTextEncoding::Unknown;
    if (LoadDocument(document, path, &encoding)) {
        const TextReader texts(encoding);
        const TiXmlElement* root = document.RootElement();
        const TiXmlElement* version = FirstChildElement(root, "PackageVer");
        const TiXmlElement* type = FirstChildElement(root, "PackageType");
        const TiXmlElement* list = FirstChildElement(root, "CarrierList");
        if (version != nullptr && type != nullptr && list != nullptr) {
            CPackageInfo read;
            read.SetPackageVer(texts.Text(version));
            read.SetPackageType(texts.Text(type));
            for (const TiXmlElement* carrier = NextChildElement(list, "Carrier", nullptr); carrier != nullptr;
                 carrier = NextChildElement(list, "Carrier", carrier))
                read.AddCarrier(ReadCarrier(carrier, texts));
            if (texts.Failed()) {
                log->WriteLog(0, "[Error]CXmlParser::GetPacketXmlInfo() a text of %s is not valid UTF-8 or not in "
                                 "the system code page",
                              path.c_str());
            } else {
                read.CopyTo(info);
                result = 1;
            }
        }
    }

    log->WriteLog(2, "[Infomation]CXmlParser::GetPacketXmlInfo(return:%s) Done", ResultText(result));
    return result;
}

int CXmlParser::SetPacketXmlInfo(const std::string& path, CPackageInfo& info)
{
    // The declaration says UTF-8: every text is written in UTF-8 (the service's texts are in the
    // ANSI code page); a text that cannot be is not written at all.
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    TiXmlElement* package = new TiXmlElement("Package");
    document.LinkEndChild(package);

    bool converted = true;
    auto addText = [&](TiXmlElement* parent, const char* name, const std::string& text) {
        TiXmlElement* element = NewUtf8TextElement(name, text);
        if (element == nullptr)
            converted = false;
        else
            parent->LinkEndChild(element);
    };
    addText(package, "PackageVer", info.GetPackageVer());
    addText(package, "PackageType", info.GetPackageType());

    TiXmlElement* list = new TiXmlElement("CarrierList");
    package->LinkEndChild(list);
    for (const CarrierInfo& entry : info.GetCarrierList()) {
        TiXmlElement* carrier = new TiXmlElement("Carrier");
        list->LinkEndChild(carrier);
        TiXmlElement* image = new TiXmlElement("FWImage");
        TiXmlElement* pack = new TiXmlElement("CustPack");
        converted = SetUtf8Attribute(carrier, "id", entry.CarrierId) && converted;
        converted = SetUtf8Attribute(carrier, "ver", entry.CarrierVer) && converted;
        converted = SetUtf8Attribute(image, "file", entry.FWImageFile) && converted;
        converted = SetUtf8Attribute(image, "ver", entry.FWImageVer) && converted;
        carrier->LinkEndChild(image);
        converted = SetUtf8Attribute(pack, "file", entry.CustPackFile) && converted;
        converted = SetUtf8Attribute(pack, "ver", entry.CustPackVer) && converted;
        carrier->LinkEndChild(pack);
    }
    if (!converted) {
        GetLogInstance()->WriteLog(0, "[Error]CXmlParser::SetPacketXmlInfo() a text is not valid in the system code "
                                      "page, %s not written",
                                   path.c_str());
        return 0;
    }

    return document.SaveFile(path.c_str()) ? 1 : 0;
}

int CXmlParser::GetCarrierXmlInfo(std::string id, CarrierInfo& carrier)
{
    TiXmlDocument document;
    XmlTextEncoding encoding = XmlTextEncoding::Unknown;
    if (!LoadDocument(document, DefaultPackageInfoPath(), &encoding))
        return 0;
    const TiXmlElement* list = FirstChildElement(document.RootElement(), "CarrierList");
    if (list == nullptr)
        return 0;
    for (const TiXmlElement* entry = NextChildElement(list, "Carrier", nullptr); entry != nullptr;
         entry = NextChildElement(list, "Carrier", entry)) {
        const TextReader texts(encoding);
        if (entry->Attribute("id") == nullptr || texts.Attribute(entry, "id") != id || texts.Failed())
            continue;
        const CarrierInfo found = ReadCarrier(entry, texts);
        if (texts.Failed())
            return 0;
        carrier = found;
        return 1;
    }
    return 0;
}

int CXmlParser::GetCarrierIdMccmnc(std::string mccmnc, std::string& carrierId)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Infomation]CXmlParser::GetCarrierIdMccmnc() Enter");
    int result = 0;
    TiXmlDocument document;
    XmlTextEncoding encoding = XmlTextEncoding::Unknown;
    if (LoadDocument(document, SwitchTablePath(), &encoding))
        result = FindItem(SwitchTable(document, "MCCMNCTable"), "mccmnc", mccmnc, carrierId, encoding) ? 1 : 0;
    log->WriteLog(2, "[Infomation]CXmlParser::GetCarrierIdMccmnc(return:%s) Done", ResultText(result));
    return result;
}

int CXmlParser::GetCarrierIdMcc(std::string mccmnc, std::string& carrierId)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Infomation]CXmlParser::GetCarrierIdMcc() Enter");
    int result = 0;
    TiXmlDocument document;
    XmlTextEncoding encoding = XmlTextEncoding::Unknown;
    if (LoadDocument(document, SwitchTablePath(), &encoding))
        result =
            FindItem(SwitchTable(document, "MCCTable"), "mcc", mccmnc.substr(0, 3), carrierId, encoding) ? 1 : 0;
    log->WriteLog(2, "[Infomation]CXmlParser::GetCarrierIdMcc(return:%s) Done", ResultText(result));
    return result;
}

int CXmlParser::GetCarrierIdIccid(std::string iccid, std::string& carrierId)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Infomation]CXmlParser::GetCarrierIdIccid() Enter");
    int result = 0;
    TiXmlDocument document;
    XmlTextEncoding encoding = XmlTextEncoding::Unknown;
    if (!LoadDocument(document, SwitchTablePath(), &encoding)) {
        log->WriteLog(2, "[Infomation]GetCarrierIdIccid(): Load xml File fail,Please check if switchtable.xml exist.");
    } else if (const TiXmlElement* table = SwitchTable(document, "ICCIDTable")) {
        for (const TiXmlElement* range = NextChildElement(table, "Range", nullptr); range != nullptr;
             range = NextChildElement(table, "Range", range)) {
            log->WriteLog(2, "[Infomation]GetCarrierIdIccid(): ICCID length=%d.", static_cast<int>(iccid.size()));
            if (range->Attribute("min") == nullptr || range->Attribute("max") == nullptr ||
                range->GetText() == nullptr)
                continue;
            const TextReader texts(encoding);
            const std::string min = texts.Attribute(range, "min");
            const std::string max = texts.Attribute(range, "max");
            const std::string text = texts.Text(range);
            if (texts.Failed())
                continue;
            const size_t split = SplitPosition(min, max);
            const std::string tableFront = min.substr(0, split);
            const std::string targetFront = iccid.substr(0, split);
            log->WriteLog(2, "[Infomation]GetCarrierIdIccid(); xml Rang-strTableFront=%s,TargetFront=%s, nIndex=%d",
                          min.c_str(), targetFront.c_str(), static_cast<int>(split));
            if (tableFront != targetFront)
                continue;
            const std::string minRest = min.substr(split);
            const std::string maxRest = split < max.size() ? max.substr(split) : std::string();
            const std::string targetRest = split < iccid.size() ? iccid.substr(split) : std::string();
            // The log shows the rests as 32-bit numbers; the comparison takes them at any length.
            log->WriteLog(2, "[Infomation]GetCarrierIdIccid(): Rang nMin=%x,nMax=%x,nTarget=%x", ReadHex32(minRest),
                          ReadHex32(maxRest), ReadHex32(targetRest));
            if (CompareHex(minRest, targetRest) <= 0 && CompareHex(targetRest, maxRest) <= 0) {
                carrierId = text;
                result = 1;
                break;
            }
        }
    }
    log->WriteLog(2, "[Infomation]CXmlParser::GetCarrierIdIccid(return:%s) Done", ResultText(result));
    return result;
}
