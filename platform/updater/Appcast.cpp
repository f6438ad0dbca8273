/*
 * Reads an update feed (RSS whose items carry enclosures) into AppcastItems and picks the update
 * to offer. The SAX parser feeds BoundedTree, which feeds a DOM builder. The filter rejects a
 * document type and throws as soon as nesting, node count or text size passes its bound, which
 * ends the whole parse. The tree is then walked from rss to channel to item. For each item the
 * enclosure whose os best fits this machine is chosen, the item's hardware requirements are
 * checked, and items lacking a url or version are dropped. findUpdate then takes the highest
 * version above the current one among items with no channel.
 */
#include "platform/updater/Appcast.h"

#include "platform/updater/FeedVersion.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMBuilder.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/Node.h>
#include <Poco/Exception.h>
#include <Poco/SAX/Attributes.h>
#include <Poco/SAX/LexicalHandler.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/SAX/XMLFilterImpl.h>
#include <Poco/SAX/XMLReader.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace platform::updater {
namespace {

using Poco::XML::Element;
using Poco::XML::Node;
using Poco::XML::XMLChar;
using Poco::XML::XMLString;

// Between the parser and the tree builder: counts what the builder is about to add and stops the
// parse (the builder then frees what it built, within the bounds) before the tree goes beyond them.
class BoundedTree final : public Poco::XML::XMLFilterImpl, public Poco::XML::LexicalHandler {
  public:
    // The filter becomes the builder's reader and passes every event on to the builder after
    // counting it.
    explicit BoundedTree(Poco::XML::XMLReader* parser) : XMLFilterImpl(parser) {}

    using XMLFilterImpl::setProperty;
    // The builder's comments, CDATA marks and document type come this way too.
    void setProperty(const XMLString& property, void* value) override {
        // The builder's lexical handler is kept, and this filter is registered in its place, so
        // comments and CDATA are counted before they reach the builder.
        if (property == Poco::XML::XMLReader::PROPERTY_LEXICAL_HANDLER) {
            lexical_ = static_cast<Poco::XML::LexicalHandler*>(value);
            value = static_cast<Poco::XML::LexicalHandler*>(this);
        }
        XMLFilterImpl::setProperty(property, value);
    }

    void startElement(const XMLString& uri, const XMLString& localName, const XMLString& qname,
                      const Poco::XML::Attributes& attributes) override {
        // Depth rises on each start tag and falls on each end tag. The throw aborts the parse, and
        // parseAppcast reports the message.
        if (++depth_ > kMaxFeedDepth)
            throw Poco::XML::SAXException("the feed is nested deeper than " + std::to_string(kMaxFeedDepth) +
                                          " levels");
        // One node for the element and one per attribute, then each attribute value's length. For
        // example, <a x="12" y="3"> adds 3 nodes and 3 characters.
        add(1 + static_cast<std::size_t>(attributes.getLength()), 0);
        for (int i = 0; i < attributes.getLength(); ++i) add(0, attributes.getValue(i).size());
        XMLFilterImpl::startElement(uri, localName, qname, attributes);
    }
    void endElement(const XMLString& uri, const XMLString& localName, const XMLString& qname) override {
        --depth_;
        // A closing tag ends a text run, so text after it starts a new node.
        inText_ = false;
        XMLFilterImpl::endElement(uri, localName, qname);
    }
    void characters(const XMLChar text[], int start, int length) override {
        addText(length);
        XMLFilterImpl::characters(text, start, length);
    }
    void ignorableWhitespace(const XMLChar text[], int start, int length) override {
        addText(length);
        XMLFilterImpl::ignorableWhitespace(text, start, length);
    }
    // The parser keeps each declaration (its name space) for the element it is on.
    void startPrefixMapping(const XMLString& prefix, const XMLString& uri) override {
        // Each declaration is counted as a node, with its URI as characters.
        add(1, uri.size());
        XMLFilterImpl::startPrefixMapping(prefix, uri);
    }
    void processingInstruction(const XMLString& target, const XMLString& data) override {
        add(1, target.size() + data.size());
        XMLFilterImpl::processingInstruction(target, data);
    }
    void skippedEntity(const XMLString& name) override {
        add(1, name.size());
        XMLFilterImpl::skippedEntity(name);
    }
    void notationDecl(const XMLString& name, const XMLString* publicId, const XMLString* systemId) override {
        add(1, name.size());
        XMLFilterImpl::notationDecl(name, publicId, systemId);
    }
    void unparsedEntityDecl(const XMLString& name, const XMLString* publicId, const XMLString& systemId,
                            const XMLString& notationName) override {
        add(1, name.size() + systemId.size());
        XMLFilterImpl::unparsedEntityDecl(name, publicId, systemId, notationName);
    }

    // Refused before its internal subset is read: no feed needs one, and its entities could make up
    // text and elements far beyond the feed's bytes before any bound here sees them.
    void startDTD(const XMLString&, const XMLString&, const XMLString&) override {
        // Throwing here stops the parse at the DOCTYPE itself.
        throw Poco::XML::SAXException("the feed has a document type declaration");
    }
    void endDTD() override {
        // These events are only forwarded, to the builder's handler if one was registered.
        if (lexical_) lexical_->endDTD();
    }
    void startEntity(const XMLString& name) override {
        if (lexical_) lexical_->startEntity(name);
    }
    void endEntity(const XMLString& name) override {
        if (lexical_) lexical_->endEntity(name);
    }
    void startCDATA() override {
        // A CDATA boundary ends a text run, so the next text counts as a new node.
        inText_ = false;
        if (lexical_) lexical_->startCDATA();
    }
    void endCDATA() override {
        inText_ = false;
        if (lexical_) lexical_->endCDATA();
    }
    void comment(const XMLChar text[], int start, int length) override {
        inText_ = false;
        add(1, static_cast<std::size_t>(length));
        if (lexical_) lexical_->comment(text, start, length);
    }

  private:
    // The builder adds a run of text to the text node before it, as one node.
    void addText(int length) {
        // Only the first piece of a run counts as a node. For example, "ab" then "cd" delivered in
        // two calls add 1 node and 4 characters.
        add(inText_ ? 0 : 1, static_cast<std::size_t>(length));
        inText_ = true;
    }
    void add(std::size_t nodes, std::size_t characters) {
        // Any addition with nodes ends a text run. addText sets the flag again after this call.
        inText_ = inText_ && nodes == 0;
        nodes_ += nodes;
        characters_ += characters;
        // Both totals are checked after each addition, so a feed may reach a bound exactly but not
        // pass it.
        if (nodes_ > kMaxFeedNodes)
            throw Poco::XML::SAXException("the feed holds more than " + std::to_string(kMaxFeedNodes) +
                                          " nodes");
        if (characters_ > kMaxFeedCharacters)
            throw Poco::XML::SAXException("the feed holds more than " + std::to_string(kMaxFeedCharacters) +
                                          " characters");
    }

    Poco::XML::LexicalHandler* lexical_ = nullptr;
    int depth_ = 0;
    std::size_t nodes_ = 0;
    std::size_t characters_ = 0;
    bool inText_ = false;  // the last thing added was text, which more text joins
};

bool nameIs(const Node* node, std::string_view local) {
    // With namespaces on, a prefixed name matches by its part after the prefix. The full name is
    // used only when no local name was supplied.
    const std::string& name = node->localName().empty() ? node->nodeName() : node->localName();
    return name == local;
}

const Element* firstChild(const Node* parent, std::string_view local) {
    // Only direct children are searched, and the first match wins.
    for (Node* child = parent->firstChild(); child; child = child->nextSibling()) {
        if (child->nodeType() == Node::ELEMENT_NODE && nameIs(child, local)) return static_cast<const Element*>(child);
    }
    return nullptr;
}

std::string childText(const Node* parent, std::string_view local) {
    const Element* element = firstChild(parent, local);
    // A missing child and an empty one both give an empty string.
    return element ? element->innerText() : std::string();
}

// Attributes are matched by local name, whatever their prefix.
std::string attribute(const Element* element, std::string_view local) {
    Poco::AutoPtr<Poco::XML::NamedNodeMap> attributes = element->attributes();
    // The first attribute whose local name matches wins, whatever its prefix.
    for (unsigned long i = 0; i < attributes->length(); ++i) {
        const Node* attr = attributes->item(i);
        if (nameIs(attr, local)) return attr->nodeValue();
    }
    return {};
}

std::string trimmed(std::string text) {
    // For example, " 1.2\n" gives "1.2". A string made only of blanks gives an empty string.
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
// The first name is the one that systems are suffixed with. An unknown processor has an empty
// name, which disables the architecture match in fitOf.
constexpr std::string_view kArchitecture = kProcessorNames[0];

std::string lowered(std::string text) {
    // The cast to unsigned char keeps bytes above 127 valid input for tolower.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An item that names hardware (a list divided by commas or blanks) is for machines with all of it.
bool hardwareFits(const Element* item) {
    // The requirements are lowered first, so "AMD64" matches "amd64". No requirements means every
    // machine fits.
    const std::string requirements = lowered(childText(item, "hardwareRequirements"));
    std::size_t start = 0;
    while ((start = requirements.find_first_not_of(", \t\r\n", start)) != std::string::npos) {
        // At the last name find_first_of returns npos, and min clamps it to the string's end.
        const std::size_t end = std::min(requirements.find_first_of(", \t\r\n", start), requirements.size());
        const std::string_view name = std::string_view(requirements).substr(start, end - start);
        // Every listed name must be one of this machine's. For example, on x86_64 "x86_64, amd64"
        // fits while "x64 arm64" does not. On an unknown processor any named hardware fails.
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
    // An enclosure without os fits any system. "Linux" fits with 2. On x86_64 only "linux-x64"
    // gives 3; "linux-x86_64" or "windows" gives 0.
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
        // The strict comparison keeps the first of equal fits. Since bestFit starts at 0, an
        // enclosure that fits not at all is never chosen.
        if (fit > bestFit) {
            best = enclosure;
            bestFit = fit;
        }
    }
    return best;
}

std::optional<AppcastItem> readItem(const Element* item) {
    const Element* enclosure = enclosureFor(item);
    // An item with no fitting enclosure, or with hardware this machine lacks, is left out.
    if (!enclosure || !hardwareFits(item)) return std::nullopt;

    AppcastItem result;
    result.title = trimmed(childText(item, "title"));
    result.url = trimmed(attribute(enclosure, "url"));
    result.version = trimmed(attribute(enclosure, "version"));
    // The version comes from the enclosure first, then from the item.
    if (result.version.empty()) result.version = trimmed(childText(item, "version"));
    result.shortVersion = trimmed(attribute(enclosure, "shortVersionString"));
    if (result.shortVersion.empty()) result.shortVersion = trimmed(childText(item, "shortVersionString"));
    // shortVersion falls back twice, ending at the version itself.
    if (result.shortVersion.empty()) result.shortVersion = result.version;
    result.dsaSignature = trimmed(attribute(enclosure, "dsaSignature"));
    result.releaseNotesUrl = trimmed(childText(item, "releaseNotesLink"));
    result.channel = trimmed(childText(item, "channel"));
    const std::string length = trimmed(attribute(enclosure, "length"));
    if (!length.empty()) {
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), value);
        // The length is kept only when the whole text is a decimal number that fits in 64 bits.
        // For example, "12kB" or a value that overflows leaves result.length unset.
        if (ec == std::errc() && end == length.data() + length.size()) result.length = value;
    }
    // url and version are required. Every other field may stay empty.
    if (result.url.empty() || result.version.empty()) return std::nullopt;
    return result;
}

}  // namespace

std::optional<Appcast> parseAppcast(std::string_view xml, std::string* error) {
    try {
        Poco::XML::SAXParser parser;
        // Namespaces give nodes their local names, which nameIs matches on. External entities are
        // switched off, so the parse reads nothing beyond xml.
        parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
        BoundedTree bounded(&parser);
        // The builder registers its handlers on the filter, including the lexical one caught in
        // setProperty. The filter hands them on to the parser.
        Poco::XML::DOMBuilder builder(bounded);
        // A bound that BoundedTree throws on leaves here as a SAXException, caught below, so no
        // partial feed is returned.
        Poco::AutoPtr<Poco::XML::Document> document = builder.parseMemoryNP(xml.data(), xml.size());
        const Element* root = document->documentElement();
        // The root is matched by local name, so a prefixed rss root passes too.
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
        // Only the direct item children of the first channel are read. Items that readItem drops
        // are skipped.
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
        // Items that name a channel are never offered. Only items in the default channel count.
        if (!item.channel.empty()) continue;
        if (compareFeedVersions(item.version, currentVersion) <= 0) continue;
        // For example, with current "1.0" and items 1.1, 1.2 and 0.9, the item 1.2 wins. Of equal
        // versions the first listed stays.
        if (!best || compareFeedVersions(item.version, best->version) > 0) best = &item;
    }
    if (!best) return std::nullopt;
    // The chosen item is returned by value, so it does not depend on appcast living on.
    return *best;
}

}  // namespace platform::updater
