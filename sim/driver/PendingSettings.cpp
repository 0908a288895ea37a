// Calculation settings the loop reads.
double spin_rate = 0.0;
int gamma_angles = 0;
double gamma_zero = 0.0;
int i_evaluation = 0;
