// Serial numbers in the JPEG application segments some cameras write in a layout of their own:
// the "[picture info]" text of APP12 and the FLIR thermal record of APP1.
#pragma once

#include <string_view>

#include "ByteView.h"

namespace NimbrelEngine {

// True when a line of a camera text segment is a serial number entry ("Serial#=...",
// "Serial No.=..." and the like, any letter case) whose value holds a serial.
bool cameraTextLineSerial(std::string_view line);

// True when an APP12 payload is a camera text segment ("[picture info]" or "[camera info]"
// sections of key=value lines) with a serial number line.
bool cameraTextSerial(ByteView payload);

// True when an APP1 payload is the first FLIR segment and the camera, lens or filter serial
// field of its CameraInfo record holds a serial.
bool flirSerial(ByteView payload);

}  // namespace NimbrelEngine
