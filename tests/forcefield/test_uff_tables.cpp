// The UFF atom-type table: the telling rows, the single-precision entries,
// the torsional barriers, the columns that follow from the label, lookups.
#include "forcefield/uff_tables.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using namespace zam::uff;

// One expected row of the table. The type number counts from 1, while the parameter arrays are
// indexed from 0, so a row is compared with entry type - 1.
struct TableRow {
    std::int32_t type;
    const char* label;
    double zeff, bord, theta0;
    std::int32_t ncoord;
    double dvdw, xvdw, rbond, chi, vtors;
};

TEST(UffTables, TellingRows)
{
    // All values are compared exactly, so it matters which ones were widened from single
    // precision. 109.47 stored as a float becomes 109.47000122070312, and a plain double 109.47
    // would fail. The casts from 104.51f and 90.23f serve the same purpose, whereas 106.7 is held
    // in double precision.
    const TableRow rows[] = {
        {1, "H_", 0.712, 1, 180, 0, 0.044, 2.886, 0.354, 4.528, 0},
        {2, "H_b", 0.712, 1, 83.5, 0, 0.044, 2.886, 0.46, 4.528, 0},
        {6, "B_3", 1.755, 1, 109.47000122070312, 0, 0.18, 4.083, 0.848, 5.11, 0},
        {7, "B_2", 1.755, 2, 120, 3, 0.18, 4.083, 0.838, 5.11, -2},
        {8, "C_3", 1.912, 1, 109.47000122070312, 0, 0.105, 3.851, 0.757, 5.343, 2.119},
        {9, "C_R", 1.912, 1.5, 120, 3, 0.105, 3.851, 0.729, 5.343, -2},
        {10, "C_2", 1.912, 2, 120, 3, 0.105, 3.851, 0.732, 5.343, -2},
        {11, "C_1", 1.912, 3, 180, 1, 0.105, 3.851, 0.706, 5.343, 0},
        {12, "N_3", 2.544, 1, 106.7, 0, 0.069, 3.66, 0.7, 6.899, 0.45},
        {13, "N_R", 2.544, 1.5, 120, 3, 0.069, 3.66, 0.699, 6.899, -2},
        {16, "O_3", 2.3, 1, static_cast<double>(104.51f), 0, 0.06, 3.5, 0.658, 8.741, 0.018},
        {17, "O_3_z", 2.3, 1, 146, 0, 0.06, 3.5, 0.528, 8.741, 0.018},
        {19, "O_2", 2.3, 2, 120, 3, 0.06, 3.5, 0.634, 8.741, -2},
        {27, "P_3+3", 2.863, 1, 93.8, 0, 0.305, 4.147, 1.101, 5.463, 2.4},
        {33, "S_R", 2.703, 1.5, 92.2, 3, 0.274, 4.035, 1.077, 6.928, -1.25},
        {38, "Ca6+2", 2.141, 1, 90, 4, 0.238, 3.399, 1.761, 3.231, 0},
        {68, "Ag1+1", 1.956, 3, 180, 1, 0.036, 3.148, 1.386, 4.436, 0},
        {73, "Te3+2", 2.882, 1, static_cast<double>(90.23f), 0, 0.398, 4.47, 1.386, 5.816, 0.3},
        {104, "Hg1+2", 1.75, 3, 180, 1, 0.385, 2.705, 1.34, 6.27, 0},
        {105, "Tl3+3", 2.068, 1, 120, 0, 0.68, 4.347, 1.518, 3.2, 0},
        {107, "Bi3+3", 2.47, 1, 90, 0, 0.518, 4.37, 1.512, 4.69, 1},
        {127, "Lw6+3", 3.9, 1, 90, 4, 0.011, 3.236, 1.698, 3.5, 0},
    };
    const UffPar& p = uffpar();
    for (const TableRow& r : rows) {
        const std::size_t t = static_cast<std::size_t>(r.type - 1);
        SCOPED_TRACE(r.label);
        EXPECT_EQ(ufflabel(r.type), r.label);
        EXPECT_EQ(p.zeff[t], r.zeff);
        EXPECT_EQ(p.bord[t], r.bord);
        EXPECT_EQ(p.theta0[t], r.theta0);
        EXPECT_EQ(p.ncoord[t], r.ncoord);
        EXPECT_EQ(p.dvdw[t], r.dvdw);
        EXPECT_EQ(p.xvdw[t], r.xvdw);
        EXPECT_EQ(p.rbond[t], r.rbond);
        EXPECT_EQ(p.chi[t], r.chi);
        EXPECT_EQ(p.vtors[t], r.vtors);
    }
    // The widened 109.47 is what the bends are built on.
    EXPECT_EQ(p.theta0[C_3 - 1], 109.47000122070312);
    EXPECT_EQ(p.chi[78 - 1], static_cast<double>(2.8355f)); // La3+3
    EXPECT_EQ(p.chi[88 - 1], 3.127);                          // Ho6+3 is not widened
    // Entry 128 is zero.
    EXPECT_EQ(p.zeff[127], 0.0);
    // Type 127 is the last row tested above, so the entry after it must stay empty.
    EXPECT_EQ(p.theta0[127], 0.0);
}

TEST(UffTables, TwentyNineTorsionalBarriers)
{
    const std::map<std::string, double> barriers{
        {"C_3", 2.119}, {"N_3", 0.45}, {"O_3", 0.018}, {"O_3_z", 0.018}, {"Si3", 1.225}, {"P_3+3", 2.4},
        {"P_3+5", 2.4}, {"P_3+q", 2.4}, {"S_3+2", 0.484}, {"S_3+4", 0.484}, {"S_3+6", 0.484}, {"Ge3", 0.701},
        {"As3+3", 1.5}, {"Se3+2", 0.335}, {"Sn3", 0.199}, {"Sb3+3", 1.1}, {"Te3+2", 0.3}, {"Pb3", 0.1},
        {"Bi3+3", 1.0}, {"Po3+2", 0.3}, {"B_2", -2.0}, {"C_R", -2.0}, {"C_2", -2.0}, {"N_R", -2.0},
        {"N_2", -2.0}, {"O_R", -2.0}, {"O_2", -2.0}, {"S_R", -1.25}, {"S_2", -1.25}};
    // A map silently drops a repeated key, so the size check shows that no label was entered
    // twice.
    ASSERT_EQ(barriers.size(), 29u);
    const UffPar& p = uffpar();
    for (std::int32_t t = 1; t <= ntypes; ++t) {
        const std::string label(ufflabel(t));
        const auto it = barriers.find(label);
        // Types missing from the map must have a barrier of exactly zero, because zero is what
        // keeps an atom from being the centre of a torsion. The negative sp2 entries still count
        // as barriers.
        EXPECT_EQ(p.vtors[static_cast<std::size_t>(t - 1)], it == barriers.end() ? 0.0 : it->second) << label;
    }
}

TEST(UffTables, OrderAndFormFollowTheThirdCharacter)
{
    const UffPar& p = uffpar();
    for (std::int32_t t = 1; t <= ntypes; ++t) {
        const std::string label(ufflabel(t));
        // One-letter elements are padded with an underscore, so the hybridisation is the third
        // character in both C_R and Ag1+1. These give order 1.5 with form 3 and order 3 with form
        // 1. A label as short as H_ has no third character; the blank leaves the defaults.
        const char third = label.size() > 2 ? label[2] : ' ';
        double bord = 1.0;
        std::int32_t ncoord = 0;
        if (third == '1') {
            bord = 3.0;
            ncoord = 1;
        } else if (third == '2') {
            bord = 2.0;
            ncoord = 3;
        } else if (third == 'R') {
            bord = 1.5;
            ncoord = 3;
        } else if (third == '4' || third == '6') {
            // Only the form code changes here, and the order stays 1, as for Ca6+2. Characters not
            // named in this chain, such as 3, 5 or the b of H_b, keep both defaults.
            ncoord = 4;
        }
        EXPECT_EQ(p.bord[static_cast<std::size_t>(t - 1)], bord) << label;
        EXPECT_EQ(p.ncoord[static_cast<std::size_t>(t - 1)], ncoord) << label;
    }
    // theta0 180 with ncoord 0: the terminal types.
    for (std::int32_t t : {1, 4, 21, 23, 35, 37, 55, 57, 74, 76, 109, 111}) {
        EXPECT_EQ(p.theta0[static_cast<std::size_t>(t - 1)], 180.0) << t;
        EXPECT_EQ(p.ncoord[static_cast<std::size_t>(t - 1)], 0) << t;
    }
}

TEST(UffTables, LookupByLabelAndElement)
{
    // Trailing blanks do not matter but case does, and a result of 0 means no match, which is
    // unambiguous because types start at 1.
    const std::pair<const char*, std::int32_t> labels[] = {
        {"H_", 1}, {"H_   ", 1}, {"C_R", 9}, {"O_3_z", 17}, {"P_3+q", 29}, {"Lw6+3", 127},
        {"C.3", 0}, {"c_3", 0}, {"", 0}, {"O_3_zz", 17}, // compared on five characters
    };
    for (const auto& [label, type] : labels)
        EXPECT_EQ(uff_type_of_label(label), type) << label;
    // The default is a single type for an element whatever its bonding: carbon gives 8 (C_3),
    // nitrogen 12 (N_3) and oxygen 16 (O_3). The rows run up to element 103.
    const std::pair<std::int32_t, std::int32_t> defaults[] = {
        {1, 1}, {2, 3}, {5, 6}, {6, 8}, {7, 12}, {8, 16}, {15, 27}, {16, 30}, {22, 40}, {26, 45},
        {42, 62}, {74, 95}, {75, 98}, {100, 124}, {103, 127}};
    for (const auto& [z, type] : defaults)
        EXPECT_EQ(uffdeftyp(z), type) << z;
    EXPECT_EQ(uffcovrad(6), 0.85);
    EXPECT_EQ(uffcovrad(103), 1.75);
    EXPECT_EQ(uffmaxval(7), 3);
    EXPECT_EQ(uffmaxval(74), 6);
}

} // namespace
