@relation flowers
@attribute size real
@attribute kind {red,green,blue}
@DATA
0.3,red
0.5,blue
2.4,red
2.7,red
2.9,blue
