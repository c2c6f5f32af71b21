// Serial numbers, and a thermal camera's position, in the JPEG application segments some cameras
// write in a layout of their own: the "[picture info]" text of APP12, the FLIR thermal records of
// APP1 and InfiRay's sensor record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ByteView.h"
#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {

// True when a line of a camera text segment is a serial number entry ("Serial#=...",
// "Serial No.=..." and the like, any letter case) whose value holds a serial.
bool cameraTextLineSerial(std::string_view line);

// True when an APP12 payload is a camera text segment ("[picture info]" or "[camera info]"
// sections of key=value lines) with a serial number line.
bool cameraTextSerial(ByteView payload);

// True when an APP2 payload opens InfiRay's IJPEG thermal data, whose APP9 is a sensor record.
bool infiRayData(ByteView payload);

// True when the APP9 payload of a file with InfiRay data names the serial of its thermal or its
// visible-light sensor.
bool infiRaySensorSerial(ByteView payload);

// One FLIR APP1 segment: its chunk index and its share of the FFF data the chunks make up.
struct FlirChunk {
    std::uint8_t index = 0;
    ByteView data;
};

// The FLIR chunk an APP1 payload holds, or nullopt when it holds none.
std::optional<FlirChunk> flirChunk(ByteView payload);

// A risk one of a file's FLIR chunks reveals, and that chunk's position.
struct FlirFinding {
    std::size_t chunk;
    Risk risk;
};

// What the FFF records of `chunks` (in file order, chunk 0 first) reveal, each risk once: a camera,
// lens or filter serial field of the CameraInfo record with a serial in it, and a GPSInfo record
// marked valid with a position. A field split between two chunks is not read.
std::vector<FlirFinding> flirFindings(const std::vector<FlirChunk>& chunks);

// The same for a file of one FLIR segment.
RiskSet flirRisks(ByteView payload);

}  // namespace NimbrelEngine
