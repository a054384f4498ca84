[playlist]
NumberOfEntries=2
File2=http://h/2.mp3
Title2=two
File1=http://h/1.mp3
Length1=-1
Version=2
