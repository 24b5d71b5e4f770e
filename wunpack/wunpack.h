// Zip method 97 (WavPack): rebuilds the WAV file of the current entry byte for byte.
#pragma once

// Result 0, 2 (not a usable WavPack stream), 4 (no memory for the samples) or 50.
int wavpack_unpack_entry();
