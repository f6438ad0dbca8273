#include "platform/updater/Appcast.h"

#include "platform/updater/FeedVersion.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/Node.h>
#include <Poco/Exception.h>
#include <Poco/SAX/XMLReader.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace platform::updater {
namespace {

using Poco::XML::Element;
using Poco::XML::Node;

bool nameIs(const Node* node, std::string_view local) {
    const std::string& name = node->localName().empty() ? node->nodeName() : node->localName();
    return name == local;
}

const Element* firstChild(const Node* parent, std::string_view local) {
    for (Node* child = parent->firstChild(); child; child = child->nextSibling()) {
        if (child->nodeType() == Node::ELEMENT_NODE && nameIs(child, local)) return static_cast<const Element*>(child);
    }
    return nullptr;
}

std::string childText(const Node* parent, std::string_view local) {
    const Element* element = firstChild(parent, local);
    return element ? element->innerText() : std::string();
}

// Attributes are matched by local name, whatever their prefix.
std::string attribute(const Element* element, std::string_view local) {
    Poco::AutoPtr<Poco::XML::NamedNodeMap> attributes = element->attributes();
    for (unsigned long i = 0; i < attributes->length(); ++i) {
        const Node* attr = attributes->item(i);
        if (nameIs(attr, local)) return attr->nodeValue();
    }
    return {};
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// This machine's processor as feeds name it: first as a system is suffixed with it ("linux-x64"),
// then the other names an item's hardware requirements may give it.
constexpr std::string_view kProcessorNames[] =
#if defined(__x86_64__)
    {"x64", "x86_64", "amd64"};
#elif defined(__aarch64__)
    {"arm64", "aarch64"};
#elif defined(__i386__)
    {"x86", "i386", "i686"};
#elif defined(__arm__)
    {"arm", "armhf"};
#else
    {""};
#endif
constexpr std::string_view kArchitecture = kProcessorNames[0];

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An item that names hardware (a list divided by commas or blanks) is for machines with all of it.
bool hardwareFits(const Element* item) {
    const std::string requirements = lowered(childText(item, "hardwareRequirements"));
    std::size_t start = 0;
    while ((start = requirements.find_first_not_of(", \t\r\n", start)) != std::string::npos) {
        const std::size_t end = std::min(requirements.find_first_of(", \t\r\n", start), requirements.size());
        const std::string_view name = std::string_view(requirements).substr(start, end - start);
        if (std::find(std::begin(kProcessorNames), std::end(kProcessorNames), name) ==
            std::end(kProcessorNames))
            return false;
        start = end;
    }
    return true;
}

// How well an enclosure's system fits this one: 0 not at all, 1 for any system, 2 for Linux,
// 3 for Linux on this architecture.
int fitOf(const Element* enclosure) {
    const std::string os = lowered(trimmed(attribute(enclosure, "os")));
    if (os.empty()) return 1;
    if (os == "linux") return 2;
    if (!kArchitecture.empty() && os == "linux-" + std::string(kArchitecture)) return 3;
    return 0;
}

// The enclosure that fits this system best; the first of equal ones.
const Element* enclosureFor(const Element* item) {
    const Element* best = nullptr;
    int bestFit = 0;
    for (Node* child = item->firstChild(); child; child = child->nextSibling()) {
        if (child->nodeType() != Node::ELEMENT_NODE || !nameIs(child, "enclosure")) continue;
        const auto* enclosure = static_cast<const Element*>(child);
        const int fit = fitOf(enclosure);
        if (fit > bestFit) {
            best = enclosure;
            bestFit = fit;
        }
    }
    return best;
}

std::optional<AppcastItem> readItem(const Element* item) {
    const Element* enclosure = enclosureFor(item);
    if (!enclosure || !hardwareFits(item)) return std::nullopt;

    AppcastItem result;
    result.title = trimmed(childText(item, "title"));
    result.url = trimmed(attribute(enclosure, "url"));
    result.version = trimmed(attribute(enclosure, "version"));
    if (result.version.empty()) result.version = trimmed(childText(item, "version"));
    result.shortVersion = trimmed(attribute(enclosure, "shortVersionString"));
    if (result.shortVersion.empty()) result.shortVersion = trimmed(childText(item, "shortVersionString"));
    if (result.shortVersion.empty()) result.shortVersion = result.version;
    result.dsaSignature = trimmed(attribute(enclosure, "dsaSignature"));
    result.releaseNotesUrl = trimmed(childText(item, "releaseNotesLink"));
    result.channel = trimmed(childText(item, "channel"));
    const std::string length = trimmed(attribute(enclosure, "length"));
    if (!length.empty()) {
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), value);
        if (ec == std::errc() && end == length.data() + length.size()) result.length = value;
    }
    if (result.url.empty() || result.version.empty()) return std::nullopt;
    return result;
}

}  // namespace

std::optional<Appcast> parseAppcast(std::string_view xml, std::string* error) {
    try {
        Poco::XML::DOMParser parser;
        parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
        Poco::AutoPtr<Poco::XML::Document> document = parser.parseMemory(xml.data(), xml.size());
        const Element* root = document->documentElement();
        if (!root || !nameIs(root, "rss")) {
            if (error) *error = "the feed is not an RSS document";
            return std::nullopt;
        }
        const Element* channel = firstChild(root, "channel");
        if (!channel) {
            if (error) *error = "the feed has no channel";
            return std::nullopt;
        }
        Appcast appcast;
        for (Node* child = channel->firstChild(); child; child = child->nextSibling()) {
            if (child->nodeType() != Node::ELEMENT_NODE || !nameIs(child, "item")) continue;
            if (auto item = readItem(static_cast<const Element*>(child))) appcast.items.push_back(std::move(*item));
        }
        return appcast;
    } catch (const Poco::Exception& e) {
        if (error) *error = e.displayText();
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    }
    return std::nullopt;
}

std::optional<AppcastItem> findUpdate(const Appcast& appcast, std::string_view currentVersion) {
    const AppcastItem* best = nullptr;
    for (const auto& item : appcast.items) {
        if (!item.channel.empty()) continue;
        if (compareFeedVersions(item.version, currentVersion) <= 0) continue;
        if (!best || compareFeedVersions(item.version, best->version) > 0) best = &item;
    }
    if (!best) return std::nullopt;
    return *best;
}

}  // namespace platform::updater
