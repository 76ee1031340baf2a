#pragma once
// Reply parsers: each either accepts a complete frame (letter included, CR excluded), applies
// it to DeviceState and returns true, or rejects it without changing anything.
#include <string_view>

bool ParseCommonReply(std::string_view frame);
bool ParseFirstGenerationReply(std::string_view frame);
bool ParseSecondGenerationReply(std::string_view frame);

// Offers a frame to the parsers in the receiver's order: the common parser first, then the one
// of the current generation unless the type is 255 or 0. True when one accepted it.
bool OfferFrame(std::string_view frame);
