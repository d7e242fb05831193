// The rows of the format loader table, in their fixed order. A format whose reader is not built
// yet keeps an empty row ({}), which the load path and the probe pass skip.
#include "soundlib/FormatLoaderTable.hpp"

#include "soundlib/Sndfile.hpp"

namespace Korvane {

namespace {

constexpr FormatLoaderTable kFormatLoaders = {{
    /*  0 XM (also OggMod oxm)          */ {&CSoundFile::ProbeXM, &CSoundFile::ImportXM},
    /*  1 IT and the own format          */ {&CSoundFile::ProbeIT, &CSoundFile::ImportIT},
    /*  2 S3M                            */ {&CSoundFile::ProbeS3M, &CSoundFile::ImportS3M},
    /*  3 STM                            */ {},
    /*  4 MED                            */ {},
    /*  5 MTM                            */ {},
    /*  6 MDL                            */ {},
    /*  7 DBM                            */ {},
    /*  8 FAR                            */ {},
    /*  9 AMS (Extreme's Tracker)        */ {},
    /* 10 AMS (Velvet Studio)            */ {},
    /* 11 OKT                            */ {},
    /* 12 PTM                            */ {},
    /* 13 ULT                            */ {},
    /* 14 DMF                            */ {},
    /* 15 DSM                            */ {&CSoundFile::ProbeDSM, &CSoundFile::ImportDSM},
    /* 16 AMF (ASYLUM)                   */ {&CSoundFile::ProbeAMFAsylum, &CSoundFile::ImportAMFAsylum},
    /* 17 AMF (DSMI)                     */ {&CSoundFile::ProbeAMFDSMI, &CSoundFile::ImportAMFDSMI},
    /* 18 PSM (new form)                 */ {},
    /* 19 PSM16 (old form)               */ {},
    /* 20 MT2                            */ {},
    /* 21 ITP (recognised, never loaded) */ {},
    /* 22 GDM                            */ {},
    /* 23 IMF                            */ {},
    /* 24 DIGI                           */ {&CSoundFile::ProbeDIGI, &CSoundFile::ImportDIGI},
    /* 25 DTM                            */ {&CSoundFile::ProbeDTM, &CSoundFile::ImportDTM},
    /* 26 PLM                            */ {&CSoundFile::ProbePLM, &CSoundFile::ImportPLM},
    /* 27 AM (j2b, uncompressed RIFF)    */ {},
    /* 28 J2B (compressed container)     */ {},
    /* 29 GT2                            */ {},
    /* 30 GTK                            */ {},
    /* 31 PT36                           */ {},
    /* 32 SymMOD                         */ {&CSoundFile::ProbeSymMOD, &CSoundFile::ImportSymMOD},
    /* 33 MUS (Karl Morton)              */ {},
    /* 34 FMT                            */ {&CSoundFile::ProbeFMT, &CSoundFile::ImportFMT},
    /* 35 SFX (also MMS)                 */ {&CSoundFile::ProbeSFX, &CSoundFile::ImportSFX},
    /* 36 STP                            */ {&CSoundFile::ProbeSTP, &CSoundFile::ImportSTP},
    /* 37 DSym                           */ {},
    /* 38 STX                            */ {},
    /* 39 MOD                            */ {&CSoundFile::ProbeMOD, &CSoundFile::ImportMOD},
    /* 40 ICE (also ST26)                */ {},
    /* 41 669                            */ {},
    /* 42 C67                            */ {&CSoundFile::ProbeC67, &CSoundFile::ImportC67},
    /* 43 MO3                            */ {&CSoundFile::ProbeMO3, &CSoundFile::ImportMO3},
    /* 44 M15                            */ {},
}};

} // namespace

const FormatLoaderTable& GetFormatLoaderTable() { return kFormatLoaders; }

} // namespace Korvane
