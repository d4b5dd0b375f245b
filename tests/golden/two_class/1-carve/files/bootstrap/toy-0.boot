@relation toy
@attribute x real
@attribute class {a,b}
@data
3,b
5,a
6,b
9,b
10,a
15,b
36,b
