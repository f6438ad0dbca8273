/*
 * Fetches one period of statistics from the node and turns it into chart JSON. prepareStatistics
 * registers a Request in the process-wide Requests table, hands the SDK only its numeric id as
 * context and waits up to kReplyTimeout. readReply, on the answering thread, finds the request by
 * that id, fills its Series under the request's mutex and fulfils the promise. The lists then move
 * into the members, finishStatistics may adjust them, and describe renders them. The table holds
 * weak pointers and each Request erases itself on destruction, so an answer after the wait finds
 * nothing.
 */
#include "common/ChartDataProvider.h"

#include "platform/json/Reader.h"
#include "platform/log/Log.h"
#include "utils/Exceptions.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <ctime>
#include <future>
#include <iomanip>
#include <locale>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace common {
namespace {

constexpr auto kReplyTimeout = std::chrono::milliseconds(500);

// One statistics request. The SDK gets only its id as context, so an answer can never reach a
// request (or provider) that is gone.
struct Request {
    std::uint64_t id = 0;
    int period = 0;
    std::mutex mutex;
    bool answered = false;
    std::promise<void> reply;
    ChartDataProvider::Series series;

    ~Request();
};

// Ids start at 1 and only grow, so a finished request's id is not handed out again while the
// process runs.
class Requests {
public:
    static Requests& instance() {
        // Never destroyed: an SDK thread may answer while the process exits.
        static auto* requests = new Requests;
        return *requests;
    }

    std::shared_ptr<Request> create(int period) {
        auto request = std::make_shared<Request>();
        request->period = period;
        std::lock_guard lock(mutex_);
        request->id = nextId_++;
        open_[request->id] = request;
        return request;
    }

    std::shared_ptr<Request> find(void* context) {
        std::lock_guard lock(mutex_);
        const auto it = open_.find(reinterpret_cast<std::uintptr_t>(context));
        // lock() yields null when the last owner is gone but the destructor has not yet erased the
        // entry.
        return it == open_.end() ? nullptr : it->second.lock();
    }

    void remove(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        open_.erase(id);
    }

private:
    std::mutex mutex_;
    std::uint64_t nextId_ = 1;
    std::unordered_map<std::uint64_t, std::weak_ptr<Request>> open_;
};

Request::~Request() { Requests::instance().remove(id); }

// The id itself travels as the pointer value (id 7 becomes the address 7); find casts it back, so
// nothing is dereferenced.
void* contextOf(const Request& request) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(request.id)); }

const char* labelFormat(int period) {
    switch (static_cast<ChartPeriod>(period)) {
    case ChartPeriod::Day: return "%I:00";
    case ChartPeriod::Week: return "%a";
    case ChartPeriod::Month: return "%d/%m";
    case ChartPeriod::Year: return "%b";
    default: return "%I:%M";
    }
}

std::string label(const nlohmann::json& timestamp, int period) {
    if (!timestamp.is_number()) throw std::runtime_error("Statistics timestamp is not a number");
    const double seconds = timestamp.get<double>();
    // Far beyond any calendar localtime can convert; keeps the cast below defined.
    if (!(std::fabs(seconds) < 1e15)) throw std::runtime_error("Statistics timestamp is out of range");
    // Integers go through int64 to avoid double rounding; a fractional timestamp is truncated
    // toward zero, so 10.9 becomes second 10.
    const auto time = timestamp.is_number_float() ? static_cast<std::time_t>(seconds)
                                                  : static_cast<std::time_t>(timestamp.get<std::int64_t>());
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) throw std::runtime_error("Statistics timestamp is out of range");
    std::ostringstream text;
    // The classic locale keeps %a and %b as C-locale names such as "Mon" and "Jan", whatever the
    // user's locale.
    text.imbue(std::locale::classic());
    text << std::put_time(&local, labelFormat(period));
    return text.str();
}

nlohmann::json dataset(const std::string& name, const std::string& colour, const std::vector<double>& values) {
    return {{"backgroundColor", colour}, {"borderColor", colour}, {"borderWidth", 0},
            {"data", values},            {"label", name},         {"pointRadius", 0}};
}

}  // namespace

ChartDataProvider::ChartDataProvider(std::shared_ptr<IConfigurationProvider> configuration,
                                     std::shared_ptr<TolvaneNodeBase> node, std::uint16_t maxValue,
                                     std::uint8_t stepCount)
    : configuration_(std::move(configuration)), node_(std::move(node)), maxValue_(maxValue), stepCount_(stepCount) {}

ChartDataProvider::~ChartDataProvider() = default;

std::string ChartDataProvider::buildChart(ChartPeriod period, StatisticsCallback callback) {
    period_ = static_cast<int>(period);
    if (!prepareStatistics(callback)) return {};
    finishStatistics();
    return describe();
}

bool ChartDataProvider::prepareStatistics(StatisticsCallback callback) {
    try {
        // The request lives only while this call waits; a late answer finds nothing.
        const auto request = Requests::instance().create(period_);
        auto future = request->reply.get_future();
        utils::check_ptr(node_)->getComputationStatistics(static_cast<ChartPeriod>(period_), callback,
                                                          contextOf(*request));
        // On timeout the request is released on return, so a later readReply either finds no entry
        // or fills a request nobody reads.
        if (future.wait_for(kReplyTimeout) != std::future_status::ready) {
            LOG_ERROR << "Failed to get statistic data. Request is timed out";
            return false;
        }
        {
            // What was read, up to a failure when there was one.
            std::lock_guard lock(request->mutex);
            labels_ = std::move(request->series.labels);
            ownValues_ = std::move(request->series.ownValues);
            deviceValues_ = std::move(request->series.deviceValues);
        }
        // Rethrows a reading failure stored by readReply; the catch then answers false, although
        // the members already hold the partial lists.
        future.get();
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
        return false;
    }
}

void ChartDataProvider::readReply(const char* text, std::size_t length, void* context, PointReader readPoint) {
    // Runs on an SDK thread, or on the asking thread when the SDK is unavailable.
    if (text == nullptr || length == 0) return;
    const auto request = Requests::instance().find(context);
    if (!request) return;
    std::lock_guard lock(request->mutex);
    if (request->answered) return;
    // Set before parsing, so a reply that fails to parse still uses up the single answer.
    request->answered = true;
    auto& series = request->series;
    try {
        const auto reply = platform::json::parse(std::string_view(text, length));
        if (!reply.is_array()) throw std::runtime_error("Statistics reply is not an array");
        series = Series{};
        series.labels.reserve(reply.size());
        series.ownValues.reserve(reply.size());
        series.deviceValues.reserve(reply.size());
        for (const auto& point : reply) {
            // at() raises for a point without timestamp; every std::exception in the try lands in
            // the promise instead of escaping to the SDK.
            series.labels.push_back(label(point.at("timestamp"), request->period));
            readPoint(point, series);
        }
        request->reply.set_value();
    } catch (const std::exception&) {
        request->reply.set_exception(std::current_exception());
    }
}

double ChartDataProvider::number(const nlohmann::json& point, const char* key) {
    const auto& value = point.at(key);
    if (!value.is_number()) throw std::runtime_error(std::string("Statistics value \"") + key + "\" is not a number");
    return value.get<double>();
}

void ChartDataProvider::excludeOwnFromDevice() {
    const auto count = std::min(ownValues_.size(), deviceValues_.size());
    // Device 10 with own 3 gives 7; fabs turns own 12 with device 10 into 2; entries past the
    // shorter list keep their values.
    for (std::size_t i = 0; i < count; ++i) deviceValues_[i] = std::fabs(deviceValues_[i] - ownValues_[i]);
}

std::string ChartDataProvider::describe() const {
    try {
        const auto& configuration = *utils::check_ptr(configuration_);
        nlohmann::json data = nlohmann::json::object();
        data["labels"] = labels_;
        data["datasets"] = nlohmann::json::array(
            {dataset("Your device", configuration.getSecondaryColor(), deviceValues_),
             dataset(configuration.getProductName(), configuration.getPrimaryColor(), ownValues_)});
        nlohmann::json chart = nlohmann::json::object();
        chart["data"] = std::move(data);
        chart["unitsMaxValue"] = maxValue_;
        chart["unitsStepCount"] = stepCount_;
        // Compact output (indent -1); the replace handler substitutes invalid UTF-8 in names or
        // labels instead of throwing.
        return chart.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
        return {};
    }
}

}  // namespace common
