// The source format of a module, one bit per format, and the format masks the engine tests.
// Written by the pre-load initialisation of every format reader; read throughout model and engine.
#pragma once

#include <cstdint>

namespace Korvane {

enum ModuleType : std::uint32_t {
  ModTypeNone = 0x0,
  ModTypeMod = 0x1,
  ModTypeS3m = 0x2,
  ModTypeXm = 0x4,
  ModTypeMed = 0x8,
  ModTypeMtm = 0x10,
  ModTypeIt = 0x20,
  ModType669 = 0x40,
  ModTypeUlt = 0x80,
  ModTypeStm = 0x100,
  ModTypeFar = 0x200,
  ModTypeDtm = 0x400,
  ModTypeAmf = 0x800,  // DSMI
  ModTypeAms = 0x1000,
  ModTypeDsm = 0x2000,
  ModTypeMdl = 0x4000,
  ModTypeOkt = 0x8000,
  ModTypeReserved = 0x10000,  // treated as the own format when choosing a family
  ModTypeDmf = 0x20000,
  ModTypePtm = 0x40000,
  ModTypeDbm = 0x80000,
  ModTypeMt2 = 0x100000,
  ModTypeAmfAsylum = 0x200000,
  ModTypePsm = 0x400000,
  ModTypeJ2b = 0x800000,
  ModTypeZrkm = 0x1000000,  // the own format
  ModTypeImf = 0x2000000,
  ModTypeDigi = 0x4000000,
  ModTypeStp = 0x8000000,
  ModTypePlm = 0x10000000,
  ModTypeSfx = 0x20000000,
};

// IT and the own format share the IT rules.
inline constexpr std::uint32_t ModTypeItFamily = ModTypeIt | ModTypeZrkm;
// Formats whose samples carry transpose and finetune.
inline constexpr std::uint32_t ModTypeTransposeFinetune = 0x2C20801D;
// Formats played with Amiga (Paula) rules: MOD, MED, OKT, DIGI, STP, SFX.
inline constexpr std::uint32_t ModTypeAmigaFormats = 0x2C008009;

// Whether a module type is one of the types in `mask`.
constexpr bool IsModuleTypeIn(ModuleType type, std::uint32_t mask) { return (type & mask) != 0; }

}  // namespace Korvane
