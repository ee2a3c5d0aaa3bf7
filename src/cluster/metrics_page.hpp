// The node's metrics page: GET /metrics in the text exposition format,
// what the hub and the Redis side have done (chat_...), what the process
// costs (process_...). Every figure is read as it is at the moment.
#pragma once

#include <string>

#include "chat/hub_stats.hpp"
#include "cluster/node_metrics.hpp"

std::string metricsPage(const HubStats& hub, const NodeMetrics& node);
