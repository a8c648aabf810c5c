// What relates two selected objects: distances between centres and to lines, angles between
// lines, lengths, areas and perimeters side by side with their average and ratio, and the
// crossing of two segments, chosen by the pair of shape kinds; and the ratio helpers the
// statistics share.
#pragma once

class CPropertyRows;
class Mobj;

// Appends the value rows of the pair's relation; false when the kinds have none or a quantity
// is missing (rows appended before stay).
bool ComputeObjectRelation(CPropertyRows& rows, const Mobj& first, const Mobj& second);
// The calculator number of a pair of kinds, in either order (-1: none); `swapped` when the
// second object takes the row's first kind.
int RelationCalculatorOf(int kindA, int kindB, bool* swapped = nullptr);

void AddAngleValueRows(CPropertyRows& rows, double angle);
void AddNumberedAngleRows(CPropertyRows& rows, int n, double angle);

bool IsFiniteNumber(double x);
// Smaller × 100 / larger, smaller / (larger − smaller), (larger − smaller) × 100 / larger; b is
// the larger unless b < a. No guard against a zero divisor.
double PercentSmallerOfLarger(double a, double b);
double RatioSmallerToDifference(double a, double b);
double PercentDifferenceOfLarger(double a, double b);
