// convert/site_selection.h: the atom specifications of the orientation and averaging answers.
#ifndef CONVERT_SITE_SELECTION_H
#define CONVERT_SITE_SELECTION_H

#include <cstddef>

#include "convert/site_records.h"
#include "korvex/List"
#include "korvex/Matrix"

class NucleusFinder;

// Appends the 0-based site indices of one specification: <index> (1-based position in the
// list), <element>:<index> (the site labelled with the element symbol and the index, the
// number the text after the colon begins with: H:6x is H:6) or
// <label> (the sites whose label, or display label, is the text: H6, Hm1, 1H:H6). In exact
// mode the first such site (for <element>:<index> the one with index 0); otherwise every one.
// Failures write their message and throw ConverterExit(1); a null specification throws
// InvalidParameter "parse_index: NULL input string".
void parse_index(korvex::List<std::size_t>& out, const SiteList& sites, NucleusFinder& finder,
                 const char* item, bool exact);

// Comma-separated specifications, each in exact mode.
void parse_index_list(korvex::List<std::size_t>& out, const SiteList& sites,
                      NucleusFinder& finder, const char* text);

// Sets separated by ";", each of comma-separated group-mode specifications giving lists of one
// length N: a set of L pieces is an N x L matrix whose row r holds the r-th site of each piece.
// A piece <label><m>:<label><n> stands for the pieces of the labels numbered m to n: H1:H3
// for H1,H2,H3, so "H:6,H:5;H1:H2" averages H6 with H5 and H1 with H2.
// Lists of different lengths write "Label specifications give lists of different lengths"; a
// first piece matching no site writes "Label specification <piece> matches no atom"; both
// throw ConverterExit(1).
void parse_averaging_sets(korvex::List<korvex::Matrix<std::size_t>>& sets, const SiteList& sites,
                          NucleusFinder& finder, const char* text);

#endif
