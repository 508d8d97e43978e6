#pragma once

// The snapshot as JSON: the query's document and its explanation.

#include "base/json.hpp"
#include "models/stats.hpp"

namespace kessnar::report {

// JSON trees under the records' keys, in field order, empty optional members left out.
base::json::Value ToJson(const models::Resource& r);
base::json::Value ToJson(const models::GPU& g);
base::json::Value ToJson(const models::Process& p);
base::json::Value ToJson(const models::TempSensor& t);
base::json::Value ToJson(const models::Suggestion& s);
base::json::Value ToJson(const models::ActiveModel& m);
base::json::Value ToJson(const models::Container& c);
base::json::Value ToJson(const models::VRAMHolder& h);
base::json::Object ToJson(const models::SystemStats& s);

// The JSON members the explanation adds: "diagnostics" and "status_reasons".
void AddExplanation(base::json::Object& document, const models::SystemStats& stats);

}  // namespace kessnar::report
