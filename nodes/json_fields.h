#pragma once
// Reading node fields out of parsed JSON the way every JSON read of this program behaves: an
// absent member reads as empty text or 0, a numeric text reads as its number, a number read as
// text gives its decimal form. Shared by the node list, the node cache and the current file.
#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "nodes/node_record.h"

namespace tarvo::nodes {

// Parses `text` with the program's depth limit. Null when the text is not JSON or is JSON null.
bool parseJsonText(std::string_view text, boost::json::value& out,
                   boost::json::storage_ptr storage = {});

// The member `key` of `object`, or nullptr when `object` is not an object or has no such member.
const boost::json::value* member(const boost::json::value* object, std::string_view key);

std::string readText(const boost::json::value* v);
double readNumber(const boost::json::value* v);
// The number truncated toward zero; NaN reads 0, values beyond the range saturate.
int32_t readInt(const boost::json::value* v);
// The value read as text, then converted like a decimal text to a 64-bit integer: leading
// blanks, an optional sign and the digits that follow; anything else reads 0.
int64_t readInt64FromText(const boost::json::value* v);

// The conversions behind the reads above, for readers that meet the values one by one.
std::string numberAsText(double d);
double textAsNumber(std::string_view s);
int64_t leadingInteger(std::string_view s);
int32_t toInt32(double d);

// Fills a record from one node object as parsed nodes are: domain and url lower-cased,
// linkState 4, useCount 0; YanChi and ShouCang only with `withLocalFields`. seenStamp is left.
void readNode(const boost::json::value& object, NodeRecord& node, bool withLocalFields);

// Appends the node object of the cache files, every value a string, in the files' key order.
void appendNodeObject(std::string& out, const NodeRecord& node);

}  // namespace tarvo::nodes
