ÿº´	Í!Ãhi from a COM file
$