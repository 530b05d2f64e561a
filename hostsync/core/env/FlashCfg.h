// Reader and writer of "[key]=value" lines in a plain text file.
#pragma once

// Copies the value of the last "[key]=" line into out (at most size - 1 characters, terminated);
// when none matched and out is empty, the default. Returns the length copied, or 0.
int GetFlashCfgString(const char* key, const char* defaultValue, char* out, unsigned size, const char* filePath);

// Replaces every "[key]" line with "[key]=value", or appends that line; the file must exist.
// Returns 1 when the file was rewritten, else 0.
int SetFlashCfgString(const char* key, const char* value, const char* filePath);
