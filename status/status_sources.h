#pragma once
#include <cstdint>

namespace vorn {

class AppCommands;
class AppEvents;
class AppLink;
class AttendanceQueue;
class HoldParkSupervision;
class PbxLink;
class ScreenTap;
struct BuildProfile;

// Where the status service reads what it shows: the core's subsystems,
// whose counters sit where their events happen, and the screen as tapped.
struct StatusSources {
  PbxLink& pbx;
  AppLink& app;
  AppEvents& events;
  AppCommands& commands;
  AttendanceQueue& queue;
  HoldParkSupervision& supervision;
  const ScreenTap& screen;
  const BuildProfile& profile;
  std::int64_t startEpochMs;  // on the injectable clock
};

}  // namespace vorn
