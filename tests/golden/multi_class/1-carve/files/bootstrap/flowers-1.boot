@relation flowers
@attribute size real
@attribute kind {red,green,blue}
@DATA
0.3,red
0.8,blue
