#pragma once
// Which volume rules hold on this system. On macOS one folder tree can be
// reached through several mount points of one APFS container (the system
// volume at "/", the data volume at "/System/Volumes/Data" behind firmlinks,
// sibling volumes one level below "/Volumes"); no other system has them, so
// those rules answer "no" elsewhere. The rules stay pure functions of their
// inputs and take the choice as a parameter, so both sets are testable on
// any system.
namespace fw::disk_usage::platform {

enum class VolumeRules { Linux, MacOS };

#ifdef __APPLE__
inline constexpr VolumeRules kHostVolumeRules = VolumeRules::MacOS;
#else
inline constexpr VolumeRules kHostVolumeRules = VolumeRules::Linux;
#endif

}  // namespace fw::disk_usage::platform
