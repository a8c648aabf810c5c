#pragma once

// The date and time the compiler built this program ("Dec 17 2026", "19:48:44").
const char* BuildDateText();
const char* BuildTimeText();
