// The linearisation tables of the image settings, as put_Linear sets them.
#pragma once

#include <cstdint>

class PlBase;

// The tables are referenced, not copied; a live pipeline takes its own width's table and
// counts the change.
void PutLinearTables(PlBase& settings, const uint8_t* table8, const uint16_t* table16);
