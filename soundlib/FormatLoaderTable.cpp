// The rows of the format loader table, in their fixed order, one per format reader. Read by the
// load path and the probe pass.
#include "soundlib/FormatLoaderTable.hpp"

#include "soundlib/Sndfile.hpp"

namespace Korvane {

namespace {

constexpr FormatLoaderTable kFormatLoaders = {{
    /*  0 XM (also OggMod oxm)          */ {&CSoundFile::ProbeXM, &CSoundFile::ImportXM},
    /*  1 IT and the own format          */ {&CSoundFile::ProbeIT, &CSoundFile::ImportIT},
    /*  2 S3M                            */ {&CSoundFile::ProbeS3M, &CSoundFile::ImportS3M},
    /*  3 STM                            */ {&CSoundFile::ProbeSTM, &CSoundFile::ImportSTM},
    /*  4 MED                            */ {&CSoundFile::ProbeMED, &CSoundFile::ImportMED},
    /*  5 MTM                            */ {&CSoundFile::ProbeMTM, &CSoundFile::ImportMTM},
    /*  6 MDL                            */ {&CSoundFile::ProbeMDL, &CSoundFile::ImportMDL},
    /*  7 DBM                            */ {&CSoundFile::ProbeDBM, &CSoundFile::ImportDBM},
    /*  8 FAR                            */ {&CSoundFile::ProbeFAR, &CSoundFile::ImportFAR},
    /*  9 AMS (Extreme's Tracker)        */ {&CSoundFile::ProbeAMSExtreme, &CSoundFile::ImportAMSExtreme},
    /* 10 AMS (Velvet Studio)            */ {&CSoundFile::ProbeAMSVelvet, &CSoundFile::ImportAMSVelvet},
    /* 11 OKT                            */ {&CSoundFile::ProbeOKT, &CSoundFile::ImportOKT},
    /* 12 PTM                            */ {&CSoundFile::ProbePTM, &CSoundFile::ImportPTM},
    /* 13 ULT                            */ {&CSoundFile::ProbeULT, &CSoundFile::ImportULT},
    /* 14 DMF                            */ {&CSoundFile::ProbeDMF, &CSoundFile::ImportDMF},
    /* 15 DSM                            */ {&CSoundFile::ProbeDSM, &CSoundFile::ImportDSM},
    /* 16 AMF (ASYLUM)                   */ {&CSoundFile::ProbeAMFAsylum, &CSoundFile::ImportAMFAsylum},
    /* 17 AMF (DSMI)                     */ {&CSoundFile::ProbeAMFDSMI, &CSoundFile::ImportAMFDSMI},
    /* 18 PSM (new form)                 */ {&CSoundFile::ProbePSM, &CSoundFile::ImportPSM},
    /* 19 PSM16 (old form)               */ {&CSoundFile::ProbePSM16, &CSoundFile::ImportPSM16},
    /* 20 MT2                            */ {&CSoundFile::ProbeMT2, &CSoundFile::ImportMT2},
    /* 21 ITP (recognised, never loaded) */ {&CSoundFile::ProbeITP, &CSoundFile::ImportITP},
    /* 22 GDM                            */ {&CSoundFile::ProbeGDM, &CSoundFile::ImportGDM},
    /* 23 IMF                            */ {&CSoundFile::ProbeIMF, &CSoundFile::ImportIMF},
    /* 24 DIGI                           */ {&CSoundFile::ProbeDIGI, &CSoundFile::ImportDIGI},
    /* 25 DTM                            */ {&CSoundFile::ProbeDTM, &CSoundFile::ImportDTM},
    /* 26 PLM                            */ {&CSoundFile::ProbePLM, &CSoundFile::ImportPLM},
    /* 27 AM (j2b, uncompressed RIFF)    */ {&CSoundFile::ProbeAM, &CSoundFile::ImportAM},
    /* 28 J2B (compressed container)     */ {&CSoundFile::ProbeJ2B, &CSoundFile::ImportJ2B},
    /* 29 GT2                            */ {&CSoundFile::ProbeGT2, &CSoundFile::ImportGT2},
    /* 30 GTK                            */ {&CSoundFile::ProbeGTK, &CSoundFile::ImportGTK},
    /* 31 PT36                           */ {&CSoundFile::ProbePT36, &CSoundFile::ImportPT36},
    /* 32 SymMOD                         */ {&CSoundFile::ProbeSymMOD, &CSoundFile::ImportSymMOD},
    /* 33 MUS (Karl Morton)              */ {&CSoundFile::ProbeMUSKM, &CSoundFile::ImportMUSKM},
    /* 34 FMT                            */ {&CSoundFile::ProbeFMT, &CSoundFile::ImportFMT},
    /* 35 SFX (also MMS)                 */ {&CSoundFile::ProbeSFX, &CSoundFile::ImportSFX},
    /* 36 STP                            */ {&CSoundFile::ProbeSTP, &CSoundFile::ImportSTP},
    /* 37 DSym                           */ {&CSoundFile::ProbeDSym, &CSoundFile::ImportDSym},
    /* 38 STX                            */ {&CSoundFile::ProbeSTX, &CSoundFile::ImportSTX},
    /* 39 MOD                            */ {&CSoundFile::ProbeMOD, &CSoundFile::ImportMOD},
    /* 40 ICE (also ST26)                */ {&CSoundFile::ProbeICE, &CSoundFile::ImportICE},
    /* 41 669                            */ {&CSoundFile::Probe669, &CSoundFile::Import669},
    /* 42 C67                            */ {&CSoundFile::ProbeC67, &CSoundFile::ImportC67},
    /* 43 MO3                            */ {&CSoundFile::ProbeMO3, &CSoundFile::ImportMO3},
    /* 44 M15                            */ {&CSoundFile::ProbeM15, &CSoundFile::ImportM15},
}};

}  // namespace

const FormatLoaderTable& GetFormatLoaderTable() { return kFormatLoaders; }

}  // namespace Korvane
